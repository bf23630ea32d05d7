// Jira's calls the app makes: the enhanced issue search by JQL and adding a comment to an issue.
#pragma once
#include <httplib.h>

#include "atlassian/gateway.hpp"
#include "atlassian/jira_json.hpp"
#include "atlassian/store.hpp"

namespace pellora::sandbox::atlassian {

class JiraRoutes {
 public:
  JiraRoutes(Store& store, const Links& links, Gateway& gateway, const JiraJson& json)
      : store_(store), links_(links), gateway_(gateway), json_(json) {}

  // GET /ex/jira/{cloudId}/rest/api/3/search/jql. Eventually consistent: an issue that just
  // arrived is missing from the site's next search, unless the search names it in
  // `reconcileIssues`.
  void search(const httplib::Request& req, httplib::Response& res);
  // POST /ex/jira/{cloudId}/rest/api/3/issue/{id or key}/comment
  void comment(const httplib::Request& req, httplib::Response& res);

 private:
  Store& store_;
  const Links& links_;
  Gateway& gateway_;
  const JiraJson& json_;
};

}  // namespace pellora::sandbox::atlassian
