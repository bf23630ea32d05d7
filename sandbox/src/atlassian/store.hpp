// What the Atlassian sandbox holds: the signed-in account, its sites and spaces, Jira issues and
// comments, Confluence pages and comments; loaded from fixtures/atlassian.json, grown by the API
// and the control path. Also where those things are on this service (Links).
#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/http.hpp"
#include "core/service.hpp"

namespace pellora::sandbox::atlassian {

struct Person {
  std::string account_id, name, email;
};

struct Site {
  std::string id, slug, name, project_id, project_key, project_name, arrivals_from;
};

struct Space {
  std::string site, key, name;
  long long id = 0;
};

// Jira's status categories by the status names the fixtures use.
struct Status {
  std::string id, name;
  int category_id;
  std::string category_key, category_color, category_name;
};
extern const std::vector<Status> kStatuses;

struct Issue {
  std::string id, key, site, summary, status, assignee;  // assignee: account id, "" for none
  std::optional<std::string> reporter;
  std::optional<std::string> due;  // "YYYY-MM-DD"
  TimePoint created, updated;
  Json description;  // an Atlassian document, or null
  // Searches of its site that still miss it: the search index lags behind a new issue.
  int search_lag = 0;
};

// The status of an issue by its name; the first (To Do) for a name the fixtures do not use.
const Status& status_of(const Issue& issue);

struct JiraComment {
  std::string id, site, issue_id, issue_key, author;
  Json body;
  TimePoint at;
};

// A Confluence page, blog post or comment.
struct Content {
  std::string id, site, type, space, title, author, body;
  std::string container;       // a comment's page
  std::string parent_comment;  // a reply's comment
  std::optional<std::string> excerpt;
  std::string storage;  // a comment made through the API: its storage-format body
  bool mentions_user = false;
  bool sent = false;  // made through the API
  TimePoint created, modified;
};

struct Store {
  // Back to the fixtures; their times count back from `clock`.
  void load(const FixtureClock& clock);

  // By cloud id or by the slug in its address.
  const Site* find_site(const std::string& key) const;
  // Whether the account reaches the site with this cloud id.
  bool reaches(const std::string& site_id) const;
  // The person with this account id; the user for an id the fixtures do not know.
  const Person& person(const std::string& account_id) const;
  const Content* find_content(const std::string& site, const std::string& id) const;
  const Space* find_space(const std::string& site, const std::string& key) const;
  // An id for a new issue, comment or page, from one count for all of them.
  std::string take_id() { return std::to_string(next_id++); }

  std::string app_name, time_zone, utc_offset;
  Person user;
  std::vector<Person> people;
  std::vector<Site> sites;
  std::vector<std::string> accessible;  // the cloud ids the account reaches
  std::vector<Space> spaces;
  std::vector<Issue> issues;
  std::vector<JiraComment> jira_comments;
  std::vector<Content> contents;
  long long next_id = 100000;
  // Sign-ins whose tokens are all refused since a rotated refresh token was reused too late.
  std::set<std::string> revoked_families;
};

// Addresses on this service. The port is known only once the service is bound, after the
// provider was made, so they are asked of the context every time.
class Links {
 public:
  explicit Links(const Context& context) : context_(context) {}

  std::string base() const { return context_.base_url(); }
  std::string site(const Site& site) const { return base() + "/sites/" + site.slug; }
  std::string jira_api(const Site& site) const {
    return base() + "/ex/jira/" + site.id + "/rest/api/3";
  }
  std::string wiki_api(const Site& site) const {
    return base() + "/ex/confluence/" + site.id + "/wiki/rest/api";
  }
  std::string avatar(const std::string& id) const { return base() + "/avatars/" + id + ".svg"; }

 private:
  const Context& context_;
};

}  // namespace pellora::sandbox::atlassian
