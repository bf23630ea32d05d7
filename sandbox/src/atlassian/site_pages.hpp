// The sites' web pages that the API's links lead to, so that opening a link shows the issue or
// the page it names.
#pragma once
#include <httplib.h>

#include "atlassian/store.hpp"

namespace pellora::sandbox::atlassian {

class SitePages {
 public:
  explicit SitePages(const Store& store) : store_(store) {}

  // /sites/<slug>/browse/<KEY>
  void issue(const httplib::Request& req, httplib::Response& res) const;
  // /sites/<slug>/wiki/spaces/<KEY>/pages/<id>/<title> (and /blog/…), `?focusedCommentId=` marked
  void content(const httplib::Request& req, httplib::Response& res) const;
  // /avatars/<name>.svg: the one picture every avatar link shows.
  static void avatar(const httplib::Request& req, httplib::Response& res);

 private:
  const Store& store_;
};

}  // namespace pellora::sandbox::atlassian
