// The control path's items for Atlassian: an issue or a page that arrives as if someone had just
// made it, and everything held, read back for tests.
#pragma once
#include <expected>
#include <string>

#include "atlassian/confluence_json.hpp"
#include "atlassian/jira_json.hpp"
#include "atlassian/store.hpp"

namespace pellora::sandbox::atlassian {

class Items {
 public:
  Items(Store& store, const Links& links, const JiraJson& jira, const ConfluenceJson& confluence)
      : store_(store), links_(links), jira_(jira), confluence_(confluence) {}

  // `POST /_sandbox/items`: a Jira issue {summary, duedate?, description?, site?} or a
  // Confluence page that mentions the user {title, text, site?}; the new item as the API shows
  // it, or why it was refused.
  std::expected<Json, std::string> add(const Json& item);
  // `GET /_sandbox/items`: {user, sites, issues, content, jiraComments, confluenceComments}.
  Json all() const;

 private:
  std::expected<Json, std::string> add_issue(const Json& item, const Site& site);
  std::expected<Json, std::string> add_page(const Json& item, const Site& site);

  Store& store_;
  const Links& links_;
  const JiraJson& jira_;
  const ConfluenceJson& confluence_;
};

}  // namespace pellora::sandbox::atlassian
