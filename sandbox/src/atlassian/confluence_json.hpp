// Confluence's JSON shapes: a page, blog post or comment with its expansions, a search result
// and a user.
#pragma once
#include <set>
#include <string>

#include "atlassian/store.hpp"

namespace pellora::sandbox::atlassian {

class ConfluenceJson {
 public:
  ConfluenceJson(const Store& store, const Links& links) : store_(store), links_(links) {}

  Json user_json(const Person& p, const Site& site) const;
  // A page, blog post or comment with the expansions asked for ("content.history" and so on);
  // what is not expanded is listed under `_expandable`, as Confluence does.
  Json content_json(const Content& c, const std::set<std::string>& expand) const;
  // A search result: the content with those expansions, its excerpt and where it stands.
  // `excerpt` is the search's excerpt strategy: "highlight" (escaped, as the service sends it by
  // default), "highlight_unescaped" or "none" (an empty excerpt).
  Json result_json(const Content& c, const std::set<std::string>& expand,
                   const std::string& excerpt = "highlight") const;
  // A footer comment in the v2 API's shape (FooterCommentModel), its body in storage format.
  Json footer_comment_json(const Content& c, const Site& site) const;
  // The content's address inside the site's wiki, as `_links.webui` gives it.
  std::string webui(const Content& c) const;

 private:
  Json space_json(const Content& c) const;

  const Store& store_;
  const Links& links_;
};

}  // namespace pellora::sandbox::atlassian
