// The sites' web pages that the API's links lead to: an issue with its comments, a page or blog
// post with its comments (the focused one marked), and the avatars. Every text is escaped.
#include "atlassian/site_pages.hpp"

#include "atlassian/adf.hpp"
#include "core/html.hpp"

namespace pellora::sandbox::atlassian {
namespace {

std::string page_shell(const std::string& title, const std::string& body) {
  return plain_page(title, body, 720);
}

// Text as paragraphs, each line its own; escaped, so nothing in it is read as markup.
std::string text_html(const std::string& text) {
  std::string out = "<p>";
  for (const char c : text) {
    if (c == '\n') {
      out += "<br>";
    } else {
      out += escape_html(std::string(1, c));
    }
  }
  return out + "</p>\n";
}

void not_found(httplib::Response& res, const std::string& what) {
  reply_error_page(res, 404, "Atlassian", "We can't find that " + what,
                   "It may have been deleted, or you may not have permission to see it.");
}

}  // namespace

void SitePages::issue(const httplib::Request& req, httplib::Response& res) const {
  const Site* site = store_.find_site(req.matches[1]);
  const Issue* issue = nullptr;
  for (const Issue& i : store_.issues) {
    if (site && i.site == site->id && i.key == req.matches[2]) issue = &i;
  }
  if (issue == nullptr) return not_found(res, "issue");
  std::string html = "<h1>" + escape_html(issue->key + ": " + issue->summary) + "</h1>\n<p><b>" +
                     escape_html(issue->status) + "</b>" +
                     (issue->due ? " · due " + escape_html(*issue->due) : "") + " · reporter " +
                     escape_html(issue->reporter ? store_.person(*issue->reporter).name : "none") +
                     "</p>\n";
  html += text_html(adf_plain(issue->description));
  for (const JiraComment& c : store_.jira_comments) {
    if (c.issue_id != issue->id) continue;
    html += "<h2>" + escape_html(store_.person(c.author).name) + "</h2>\n" +
            text_html(adf_plain(c.body));
  }
  res.set_content(page_shell(issue->key + " · " + site->name, html), kHtmlType);
}

void SitePages::content(const httplib::Request& req, httplib::Response& res) const {
  const Site* site = store_.find_site(req.matches[1]);
  const Content* c = site ? store_.find_content(site->id, req.matches[4]) : nullptr;
  if (c == nullptr || c->type == "comment" || c->space != req.matches[2]) {
    return not_found(res, "page");
  }
  const std::string focused = req.get_param_value("focusedCommentId");
  std::string html = "<h1>" + escape_html(c->title) + "</h1>\n<p><b>" +
                     escape_html(store_.person(c->author).name) + "</b></p>\n" + text_html(c->body);
  for (const Content& comment : store_.contents) {
    if (comment.type != "comment" || comment.site != c->site || comment.container != c->id)
      continue;
    html += std::string("<div id=\"comment-") + escape_html(comment.id) + "\"" +
            (comment.id == focused ? " style=\"background:#fff6d6\"" : "") + "><h2>" +
            escape_html(store_.person(comment.author).name) + "</h2>\n" + text_html(comment.body) +
            "</div>\n";
  }
  res.set_content(page_shell(c->title + " · " + site->name, html), kHtmlType);
}

void SitePages::avatar(const httplib::Request&, httplib::Response& res) {
  res.set_header("Cache-Control", "max-age=86400");
  res.set_content(
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\">"
      "<circle cx=\"24\" cy=\"24\" r=\"24\" fill=\"#0c66e4\"/></svg>",
      "image/svg+xml");
}

}  // namespace pellora::sandbox::atlassian
