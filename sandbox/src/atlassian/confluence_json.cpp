// Confluence's JSON shapes: a page, blog post or comment with its expansions, a search result,
// a user, and the links Confluence writes for them.
#include "atlassian/confluence_json.hpp"

#include <cctype>
#include <cstdio>

#include "core/crypto.hpp"
#include "core/html.hpp"

namespace pellora::sandbox::atlassian {
namespace {

// A page title as Confluence puts it into a link: "+" for spaces, the rest percent-encoded.
std::string title_segment(const std::string& title) {
  std::string out;
  for (const char c : title) {
    const auto u = static_cast<unsigned char>(c);
    if (std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      char buffer[4];
      std::snprintf(buffer, sizeof buffer, "%%%02X", u);
      out += buffer;
    }
  }
  return out;
}

// "35 minutes ago", "about 3 hours ago", "May 01, 2024": Confluence's friendly times.
std::string friendly_time(TimePoint t) {
  const auto minutes =
      std::chrono::duration_cast<std::chrono::minutes>(SystemClock::now() - t).count();
  if (minutes < 1) return "just a moment ago";
  if (minutes < 60)
    return std::to_string(minutes) + (minutes == 1 ? " minute ago" : " minutes ago");
  if (minutes < 24 * 60) {
    const auto hours = minutes / 60;
    return "about " + std::to_string(hours) + (hours == 1 ? " hour ago" : " hours ago");
  }
  return utc_text(t, "%b %d, %Y");
}

}  // namespace

Json ConfluenceJson::user_json(const Person& p, const Site& site) const {
  return Json{{"type", "known"},
              {"accountId", p.account_id},
              {"accountType", "atlassian"},
              {"email", p.email},
              {"publicName", p.name},
              {"profilePicture",
               {{"path", "/wiki/aa-avatar/" + p.account_id},
                {"width", 48},
                {"height", 48},
                {"isDefault", false}}},
              {"displayName", p.name},
              {"isExternalCollaborator", false},
              {"_links", {{"self", links_.wiki_api(site) + "/user?accountId=" + p.account_id}}}};
}

// The fields FooterCommentModel lists in the v2 OpenAPI document (openapi-v2.v3.json), as a
// created comment answers them: no `properties`, `operations`, `likes` or `versions` unless asked.
Json ConfluenceJson::footer_comment_json(const Content& c, const Site& site) const {
  Json out{{"id", c.id}, {"status", "current"}, {"title", c.title}};
  const Content* on = store_.find_content(c.site, c.container);
  out[on != nullptr && on->type == "blogpost" ? "blogPostId" : "pageId"] = c.container;
  if (!c.parent_comment.empty()) out["parentCommentId"] = c.parent_comment;
  out["version"] = Json{{"createdAt", iso_millis(c.created)},
                        {"message", ""},
                        {"number", 1},
                        {"minorEdit", false},
                        {"authorId", c.author}};
  out["body"] = Json{{"storage", {{"representation", "storage"}, {"value", c.storage}}}};
  out["_links"] = Json{{"webui", webui(c)}, {"base", links_.site(site) + "/wiki"}};
  return out;
}

std::string ConfluenceJson::webui(const Content& c) const {
  if (c.type == "comment") {
    const Content* page = store_.find_content(c.site, c.container);
    return (page ? webui(*page) : std::string()) + "?focusedCommentId=" + c.id + "#comment-" + c.id;
  }
  if (c.type == "blogpost") {
    return "/spaces/" + c.space + "/blog/" + utc_text(c.created, "%Y/%m/%d") + "/" + c.id + "/" +
           title_segment(c.title);
  }
  return "/spaces/" + c.space + "/pages/" + c.id + "/" + title_segment(c.title);
}

Json ConfluenceJson::space_json(const Content& c) const {
  const Space* space = store_.find_space(c.site, c.space);
  const Site& site = *store_.find_site(c.site);
  return Json{
      {"id", space ? space->id : 0},
      {"key", c.space},
      {"name", space ? space->name : c.space},
      {"type", "global"},
      {"status", "current"},
      {"_links",
       {{"webui", "/spaces/" + c.space}, {"self", links_.wiki_api(site) + "/space/" + c.space}}}};
}

Json ConfluenceJson::content_json(const Content& c, const std::set<std::string>& expand) const {
  const Site& site = *store_.find_site(c.site);
  const std::string self = links_.wiki_api(site) + "/content/" + c.id;
  Json out{{"id", c.id}, {"type", c.type}, {"status", "current"}, {"title", c.title}};
  Json expandable{{"childTypes", ""},
                  {"container", ""},
                  {"metadata", ""},
                  {"operations", ""},
                  {"children", "/rest/api/content/" + c.id + "/child"},
                  {"restrictions", "/rest/api/content/" + c.id + "/restriction/byOperation"},
                  {"history", "/rest/api/content/" + c.id + "/history"},
                  {"ancestors", ""},
                  {"body", ""},
                  {"version", ""},
                  {"descendants", "/rest/api/content/" + c.id + "/descendant"},
                  {"space", "/rest/api/space/" + c.space}};
  if (expand.contains("content.space")) {
    out["space"] = space_json(c);
    expandable.erase("space");
  }
  if (expand.contains("content.history")) {
    out["history"] = Json{{"latest", true},
                          {"createdBy", user_json(store_.person(c.author), site)},
                          {"createdDate", iso_millis(c.created)},
                          {"_links", {{"self", self + "/history"}}}};
    expandable.erase("history");
  }
  if (expand.contains("content.container")) {
    const Content* page = c.type == "comment" ? store_.find_content(c.site, c.container) : nullptr;
    out["container"] = page ? content_json(*page, {}) : space_json(c);
    expandable.erase("container");
  }
  out["_expandable"] = expandable;
  out["_links"] =
      Json{{"webui", webui(c)}, {"self", self}, {"tinyui", "/x/" + base64url(c.id).substr(0, 6)}};
  return out;
}

Json ConfluenceJson::result_json(const Content& c, const std::set<std::string>& expand,
                                 const std::string& excerpt) const {
  // The search escapes the texts it writes around its highlights; the content's own title is not.
  const bool escaped = excerpt != "highlight_unescaped";
  const std::string text = excerpt == "none" ? "" : c.excerpt.value_or("");
  Json out{{"content", content_json(c, expand)},
           {"title", escaped ? escape_html(c.title) : c.title},
           {"excerpt", escaped ? escape_html(text) : text}};
  out["url"] = webui(c);
  const Space* space = store_.find_space(c.site, c.space);
  out["resultGlobalContainer"] =
      Json{{"title", space ? space->name : c.space}, {"displayUrl", "/spaces/" + c.space}};
  out["breadcrumbs"] = Json::array();
  out["entityType"] = "content";
  out["iconCssClass"] = "aui-icon content-type-" + c.type;
  out["lastModified"] = iso_millis(c.modified);
  out["friendlyLastModified"] = friendly_time(c.modified);
  out["score"] = 0.0;
  return out;
}

}  // namespace pellora::sandbox::atlassian
