// Jira's issue search and comments, in Jira's shapes and with its refusals.
#include "atlassian/jira_routes.hpp"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "atlassian/adf.hpp"
#include "atlassian/jql.hpp"
#include "atlassian/paging.hpp"
#include "atlassian/query.hpp"
#include "core/text.hpp"

namespace pellora::sandbox::atlassian {
namespace {

// The documented default; a page that asks for fields holds at most 100 issues, whatever
// maxResults says (Jira returns fewer per page when fields are requested).
constexpr int kDefaultMaxResults = 50;
constexpr int kMostMaxResults = 100;
// search/jql reconciles at most this many issue ids ("Search and reconcile").
constexpr std::size_t kMostReconciled = 50;

void jira_error(httplib::Response& res, int status, const std::string& message) {
  reply_json(res, Json{{"errorMessages", {message}}, {"errors", Json::object()}}, status);
}

void jira_field_error(httplib::Response& res, const std::string& field,
                      const std::string& message) {
  reply_json(res, Json{{"errorMessages", Json::array()}, {"errors", {{field, message}}}}, 400);
}

}  // namespace

void JiraRoutes::search(const httplib::Request& req, httplib::Response& res) {
  const Site* site = gateway_.gate(req, res, "read:jira-work", "jira");
  if (site == nullptr) return;
  const std::string jql = req.get_param_value("jql");
  const auto query = parse_query(jql);
  if (!query) return jira_error(res, 400, "Error in the JQL Query: " + query.error());
  const auto tests = jql_tests(*query, store_.user.account_id);
  if (!tests) return jira_error(res, 400, tests.error());
  const auto max_results = whole_param(req, "maxResults", kDefaultMaxResults);
  if (!max_results) {
    return jira_error(res, 400,
                      "The value '" + req.get_param_value("maxResults") +
                          "' is invalid for the maxResults parameter.");
  }
  std::size_t start = 0;
  if (req.has_param("nextPageToken")) {
    const auto from = page_token_start(req.get_param_value("nextPageToken"), jql);
    if (!from) return jira_error(res, 400, "The provided next page token is invalid or expired.");
    start = *from;
  }
  std::vector<std::string> fields;
  bool all_fields = false;
  for (const std::string& f : split_trimmed(req.get_param_value("fields"), ',')) {
    if (f == "*all" || f == "*navigable") all_fields = true;
    if (!f.starts_with("*") && !f.starts_with("-")) fields.push_back(f);
  }
  if (all_fields) fields.clear();
  // Read-after-write for the issues named, given repeated or comma-separated.
  std::set<std::string> reconciled;
  for (auto [it, end] = req.params.equal_range("reconcileIssues"); it != end; ++it) {
    for (const std::string& id : split_trimmed(it->second, ',')) {
      if (id.empty() || id.find_first_not_of("0123456789") != std::string::npos) {
        return jira_error(res, 400,
                          "The value '" + id + "' is invalid for the reconcileIssues parameter.");
      }
      reconciled.insert(id);
    }
  }
  if (reconciled.size() > kMostReconciled) {
    return jira_error(res, 400,
                      "The reconcileIssues parameter takes at most " +
                          std::to_string(kMostReconciled) + " issue ids.");
  }

  std::vector<const Issue*> found = select_on_site(store_.issues, site->id, *tests);
  std::erase_if(found,
                [&](const Issue* i) { return i->search_lag > 0 && !reconciled.contains(i->id); });
  // The index catches up with this search: the next one finds them.
  for (Issue& i : store_.issues) {
    if (i.site == site->id && i.search_lag > 0) --i.search_lag;
  }
  sort_by(found, query->order, jql_sort_key);
  const std::size_t page = static_cast<std::size_t>(std::clamp(*max_results, 1, kMostMaxResults));
  const auto [begin, end] = window(found.size(), start, page);
  Json issues = Json::array();
  for (std::size_t i = begin; i < end; ++i) {
    if (fields.empty() && !all_fields) {
      issues.push_back(Json{{"id", found[i]->id}});
    } else {
      issues.push_back(json_.issue_json(*found[i], fields));
    }
  }
  Json reply{{"issues", issues}};
  if (end < found.size()) reply["nextPageToken"] = next_page_token(end, jql);
  reply["isLast"] = end >= found.size();
  reply_json(res, reply);
  gateway_.charge(req, res, "jira", static_cast<long long>(end - begin));
}

void JiraRoutes::comment(const httplib::Request& req, httplib::Response& res) {
  const Site* site = gateway_.gate(req, res, "write:jira-work", "jira");
  if (site == nullptr) return;
  const std::string id_or_key = req.matches[2];
  Issue* issue = nullptr;
  for (Issue& i : store_.issues) {
    if (i.site == site->id && (i.id == id_or_key || lower(i.key) == lower(id_or_key))) issue = &i;
  }
  if (issue == nullptr) {
    return jira_error(res, 404, "Issue does not exist or you do not have permission to see it.");
  }
  const Json body = body_json(req);
  if (body.is_discarded() || !body.is_object()) {
    return jira_error(res, 400, "The request body is not valid JSON.");
  }
  if (!body.contains("body") || body["body"].is_null()) {
    return jira_field_error(res, "comment", "Comment body can not be empty!");
  }
  if (!plain_comment_document(body["body"])) {
    return jira_field_error(
        res, "comment",
        "Operation value must be an Atlassian Document (see the Atlassian Document Format)");
  }
  if (adf_plain(body["body"]).empty()) {
    return jira_field_error(res, "comment", "Comment body can not be empty!");
  }
  const TimePoint now = now_millis();
  JiraComment comment{store_.take_id(),       site->id,     issue->id, issue->key,
                      store_.user.account_id, body["body"], now};
  store_.jira_comments.push_back(comment);
  issue->updated = now;
  const Json author = json_.user_json(store_.user, *site);
  reply_json(
      res,
      Json{{"self", links_.jira_api(*site) + "/issue/" + issue->id + "/comment/" + comment.id},
           {"id", comment.id},
           {"author", author},
           {"body", comment.body},
           {"updateAuthor", author},
           {"created", json_.time_text(now)},
           {"updated", json_.time_text(now)},
           {"jsdPublic", true}},
      201);
  gateway_.charge(req, res, "jira", 0);
}

}  // namespace pellora::sandbox::atlassian
