// The control path's items for Atlassian: an issue or a page that arrives as if someone had just
// made it, and everything held, read back for tests.
#include "atlassian/items.hpp"

#include <algorithm>
#include <optional>

#include "atlassian/adf.hpp"

namespace pellora::sandbox::atlassian {
namespace {

bool is_day(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

Json person_ref(const Person& p) {
  return Json{{"accountId", p.account_id}, {"displayName", p.name}, {"email", p.email}};
}

}  // namespace

std::expected<Json, std::string> Items::add(const Json& item) {
  const Site* site = store_.sites.empty() ? nullptr : &store_.sites.front();
  if (item.contains("site")) {
    if (!item["site"].is_string()) return std::unexpected("`site` must be a text");
    site = store_.find_site(item["site"].get<std::string>());
    if (site == nullptr) return std::unexpected("`site` must name a site of the fixtures");
  }
  if (item.contains("summary")) return add_issue(item, *site);
  if (item.contains("title")) return add_page(item, *site);
  return std::unexpected(
      "an item is a Jira issue {\"summary\", \"duedate\"?, \"description\"?} or a Confluence "
      "page mention {\"title\", \"text\"}");
}

Json Items::all() const {
  Json sites = Json::array();
  for (const Site& s : store_.sites) {
    sites.push_back(Json{{"id", s.id},
                         {"name", s.name},
                         {"url", links_.site(s)},
                         {"accessible", store_.reaches(s.id)}});
  }
  Json issues = Json::array();
  for (const Issue& i : store_.issues) issues.push_back(jira_.issue_json(i, {}));
  Json content = Json::array();
  Json sent = Json::array();
  for (const Content& c : store_.contents) {
    Json result = confluence_.result_json(c, {"content.history", "content.container"});
    result["mentionsUser"] = c.mentions_user;
    content.push_back(result);
    if (c.sent) {
      sent.push_back(Json{
          {"site", c.site},
          {"pageId", c.container},
          {"parentCommentId", c.parent_comment.empty() ? Json(nullptr) : Json(c.parent_comment)},
          {"id", c.id},
          {"storage", c.storage},
          {"at", iso_millis(c.created)}});
    }
  }
  Json comments = Json::array();
  for (const JiraComment& c : store_.jira_comments) {
    comments.push_back(Json{{"site", c.site},
                            {"issueId", c.issue_id},
                            {"issueKey", c.issue_key},
                            {"id", c.id},
                            {"text", adf_plain(c.body)},
                            {"body", c.body},
                            {"at", iso_millis(c.at)}});
  }
  return Json{{"user", person_ref(store_.user)},
              {"sites", sites},
              {"issues", issues},
              {"content", content},
              {"jiraComments", comments},
              {"confluenceComments", sent}};
}

std::expected<Json, std::string> Items::add_issue(const Json& item, const Site& site) {
  if (!item["summary"].is_string() || item["summary"].get<std::string>().empty()) {
    return std::unexpected("`summary` must be a text");
  }
  std::optional<std::string> due;
  if (item.contains("duedate") && !item["duedate"].is_null()) {
    if (!item["duedate"].is_string() || !is_day(item["duedate"])) {
      return std::unexpected("`duedate` must be a day, \"YYYY-MM-DD\"");
    }
    due = item["duedate"].get<std::string>();
  }
  Json description = nullptr;
  if (item.contains("description")) {
    if (!item["description"].is_string()) return std::unexpected("`description` must be a text");
    description = paragraph_document(item["description"].get<std::string>());
  }
  int number = 0;
  for (const Issue& i : store_.issues) {
    if (i.site == site.id) number = std::max(number, std::stoi(i.key.substr(i.key.find('-') + 1)));
  }
  const auto now = now_millis();
  store_.issues.push_back(Issue{store_.take_id(),
                                site.project_key + "-" + std::to_string(number + 1), site.id,
                                item["summary"], "To Do", store_.user.account_id,
                                site.arrivals_from, due, now, now, description, 1});
  return jira_.issue_json(store_.issues.back(), {});
}

std::expected<Json, std::string> Items::add_page(const Json& item, const Site& site) {
  if (!item["title"].is_string() || item["title"].get<std::string>().empty()) {
    return std::unexpected("`title` must be a text");
  }
  if (!item.contains("text") || !item["text"].is_string())
    return std::unexpected("`text` must be a text");
  const Space* space = nullptr;
  for (const Space& s : store_.spaces) {
    if (s.site == site.id && space == nullptr) space = &s;
  }
  if (space == nullptr) return std::unexpected("the site has no space");
  // The excerpt marks where the user is named, as the search highlights it.
  const std::string text = item["text"];
  std::string excerpt;
  for (std::size_t i = 0; i < text.size();) {
    if (text.compare(i, store_.user.name.size(), store_.user.name) == 0) {
      excerpt += "@@@hl@@@" + store_.user.name + "@@@endhl@@@";
      i += store_.user.name.size();
    } else {
      excerpt += text[i++];
    }
  }
  Content page;
  page.id = store_.take_id();
  page.site = site.id;
  page.type = "page";
  page.space = space->key;
  page.title = item["title"];
  page.author = site.arrivals_from;
  page.body = text;
  page.excerpt = excerpt;
  page.mentions_user = true;
  page.created = page.modified = now_millis();
  store_.contents.push_back(page);
  return confluence_.result_json(store_.contents.back(), {"content.history", "content.container"});
}

}  // namespace pellora::sandbox::atlassian
