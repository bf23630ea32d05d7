// Confluence's calls the app makes: the content search by CQL and adding a footer comment to a
// page through the v2 API; v1 content creation, removed, answers 410.
#pragma once
#include <httplib.h>

#include "atlassian/confluence_json.hpp"
#include "atlassian/gateway.hpp"
#include "atlassian/store.hpp"

namespace pellora::sandbox::atlassian {

class ConfluenceRoutes {
 public:
  ConfluenceRoutes(Store& store, const Links& links, Gateway& gateway, const ConfluenceJson& json)
      : store_(store), links_(links), gateway_(gateway), json_(json) {}

  // GET /ex/confluence/{cloudId}/wiki/rest/api/search
  void search(const httplib::Request& req, httplib::Response& res);
  // POST /ex/confluence/{cloudId}/wiki/rest/api/content: removed with the deprecated v1 content
  // endpoints, 410 Gone.
  void removed_content(const httplib::Request& req, httplib::Response& res) const;
  // POST /ex/confluence/{cloudId}/wiki/api/v2/footer-comments: a comment on a page or blog post,
  // or a reply to a footer comment.
  void footer_comment(const httplib::Request& req, httplib::Response& res);

 private:
  Store& store_;
  const Links& links_;
  Gateway& gateway_;
  const ConfluenceJson& json_;
};

}  // namespace pellora::sandbox::atlassian
