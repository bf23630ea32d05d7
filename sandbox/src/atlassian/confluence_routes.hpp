// Confluence's calls the app makes: the content search by CQL and adding a comment to a page.
#pragma once
#include <httplib.h>

#include "atlassian/confluence_json.hpp"
#include "atlassian/gateway.hpp"
#include "atlassian/store.hpp"

namespace pellora::sandbox::atlassian {

class ConfluenceRoutes {
 public:
  ConfluenceRoutes(Store& store, const Links& links, const Gateway& gateway,
                   const ConfluenceJson& json)
      : store_(store), links_(links), gateway_(gateway), json_(json) {}

  // GET /ex/confluence/{cloudId}/wiki/rest/api/search
  void search(const httplib::Request& req, httplib::Response& res) const;
  // POST /ex/confluence/{cloudId}/wiki/rest/api/content
  void comment(const httplib::Request& req, httplib::Response& res);

 private:
  Store& store_;
  const Links& links_;
  const Gateway& gateway_;
  const ConfluenceJson& json_;
};

}  // namespace pellora::sandbox::atlassian
