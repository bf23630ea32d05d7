// Atlassian on loopback: the authorisation server (consent page, JSON token endpoint with the
// client secret, rotating refresh tokens) and the API host's calls the app makes (accessible
// resources, Jira issue search and comments, Confluence search and comments), over the sites in
// fixtures/atlassian.json, with each site's web pages for the links the replies carry.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto.hpp"
#include "core/html.hpp"
#include "core/http.hpp"
#include "core/oauth.hpp"
#include "core/sandbox.hpp"
#include "core/text.hpp"
#include "core/tokens.hpp"
#include "providers.hpp"

namespace pellora::sandbox {
namespace {

// The app's registration in its sandbox flavour.
constexpr std::string_view kClientId = "SbxPelloraAtlassianClient0000001";
constexpr std::string_view kRedirectUri = "http://localhost:17654/callback";
constexpr std::string_view kAudience = "api.atlassian.com";
constexpr int kDefaultLifetime = 3600;
constexpr int kDefaultMaxResults = 50;
constexpr int kMostMaxResults = 100;
constexpr int kDefaultLimit = 25;
constexpr int kMostLimit = 100;

// The scopes the app's registration holds, with the consent page's line for each. A request for
// any other scope is refused before the page, as the authorisation server does.
const std::map<std::string, std::string, std::less<>> kScopeTexts = {
    {"offline_access", "Keep access to the data you gave it access to, while you are away"},
    {"read:jira-work", "View Jira issue data"},
    {"read:jira-user", "View user profiles"},
    {"write:jira-work", "Create and manage issues"},
    {"read:confluence-content.summary", "Read a summary of your Confluence content"},
    {"read:confluence-user", "View user details"},
    {"write:confluence-content", "Create pages, blog posts, comments and questions"},
    {"search:confluence", "Search Confluence content and space summaries"},
};

struct Person {
  std::string account_id, name, email;
};

struct Site {
  std::string id, slug, name, project_key, project_name, arrivals_from;
};

struct Space {
  std::string site, key, name;
  long long id = 0;
};

// Jira's status categories by the status names the fixtures use.
struct Status {
  std::string id, name;
  int category_id;
  std::string category_key, category_color, category_name;
};
const std::vector<Status> kStatuses = {
    {"10000", "To Do", 2, "new", "blue-gray", "To Do"},
    {"3", "In Progress", 4, "indeterminate", "yellow", "In Progress"},
    {"10001", "Done", 3, "done", "green", "Done"},
};

struct Issue {
  std::string id, key, site, summary, status, assignee;  // assignee: account id, "" for none
  std::optional<std::string> reporter;
  std::optional<std::string> due;  // "YYYY-MM-DD"
  TimePoint created, updated;
  Json description;  // an Atlassian document, or null
};

struct JiraComment {
  std::string id, site, issue_id, issue_key, author;
  Json body;
  TimePoint at;
};

// A Confluence page, blog post or comment.
struct Content {
  std::string id, site, type, space, title, author, body;
  std::string container;       // a comment's page
  std::string parent_comment;  // a reply's comment
  std::optional<std::string> excerpt;
  std::string storage;  // a comment made through the API: its storage-format body
  bool mentions_user = false;
  bool sent = false;  // made through the API
  TimePoint created, modified;
};

// "2024-05-01T10:00:00.000+0100": Jira writes times in the user's zone with its offset.
std::string jira_time(TimePoint t, const std::string& offset) {
  const int sign = offset.starts_with("-") ? -1 : 1;
  const int minutes =
      offset.size() == 5
          ? sign * (std::stoi(offset.substr(1, 2)) * 60 + std::stoi(offset.substr(3)))
          : 0;
  const std::string utc = iso_millis(t + std::chrono::minutes(minutes));
  return utc.substr(0, utc.size() - 1) + (offset.size() == 5 ? offset : "+0000");
}

// The local calendar day `days` after the one `t` falls on, "YYYY-MM-DD".
std::string local_day(TimePoint t, int days) {
  const std::time_t seconds = static_cast<std::time_t>(unix_seconds(t));
  std::tm tm{};
  localtime_r(&seconds, &tm);
  tm.tm_mday += days;
  tm.tm_hour = 12;  // away from a daylight-saving change at midnight
  tm.tm_isdst = -1;
  std::mktime(&tm);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &tm);
  return buffer;
}

bool is_day(const std::string& text) {
  if (text.size() != 10 || text[4] != '-' || text[7] != '-') return false;
  for (const std::size_t i : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u}) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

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

// The plain text of an Atlassian document: mentions by their text, hard breaks and blocks as
// new lines, list items with a bullet. Deeper than 32 levels is cut off.
void adf_text(const Json& node, std::string& out, int depth = 0) {
  if (depth > 32 || !node.is_object()) return;
  const std::string type = node.value("type", "");
  if (type == "text") {
    if (node.contains("text") && node["text"].is_string()) out += node["text"].get<std::string>();
    return;
  }
  if (type == "hardBreak") {
    out += '\n';
    return;
  }
  if (type == "mention") {
    if (node.contains("attrs") && node["attrs"].is_object()) out += node["attrs"].value("text", "");
    return;
  }
  if (type == "listItem") out += "• ";
  if (node.contains("content") && node["content"].is_array()) {
    for (const Json& child : node["content"]) adf_text(child, out, depth + 1);
  }
  if (type == "paragraph" || type == "heading") {
    if (out.empty() || out.back() != '\n') out += '\n';
  }
}

std::string adf_plain(const Json& doc) {
  std::string out;
  adf_text(doc, out);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Whether a comment body is what Jira takes here: a document of paragraphs holding text (with
// marks) and hard breaks. Anything else is refused as not an Atlassian document.
bool plain_comment_document(const Json& doc) {
  if (!doc.is_object() || doc.value("type", "") != "doc" || !doc.contains("version") ||
      doc["version"] != 1 || !doc.contains("content") || !doc["content"].is_array()) {
    return false;
  }
  for (const Json& block : doc["content"]) {
    if (!block.is_object() || block.value("type", "") != "paragraph") return false;
    if (!block.contains("content")) continue;
    if (!block["content"].is_array()) return false;
    for (const Json& inline_node : block["content"]) {
      if (!inline_node.is_object()) return false;
      const std::string type = inline_node.value("type", "");
      if (type == "hardBreak") continue;
      // The document format allows no empty text node.
      if (type != "text" || !inline_node.contains("text") || !inline_node["text"].is_string() ||
          inline_node["text"].get<std::string>().empty()) {
        return false;
      }
      if (inline_node.contains("marks") && !inline_node["marks"].is_array()) return false;
    }
  }
  return true;
}

// Why a storage-format body is not well-formed XHTML; nullopt when it is. Enough XML to catch
// text that was not escaped: tags must nest and close, "&" must start an entity.
std::optional<std::string> storage_problem(const std::string& value) {
  std::vector<std::string> open;
  for (std::size_t i = 0; i < value.size();) {
    const char c = value[i];
    if (c == '&') {
      const std::size_t end = value.find(';', i);
      const std::string entity = end == std::string::npos ? "" : value.substr(i + 1, end - i - 1);
      const bool named = !entity.empty() && std::all_of(entity.begin(), entity.end(), [](char e) {
        return std::isalnum(static_cast<unsigned char>(e));
      });
      const bool numeric = entity.size() > 1 && entity[0] == '#' &&
                           std::all_of(entity.begin() + 1, entity.end(), [](char e) {
                             return std::isdigit(static_cast<unsigned char>(e));
                           });
      if (!named && !numeric) {
        return "Unexpected character '" + std::string(1, value[i + 1 < value.size() ? i + 1 : i]) +
               "' in entity reference at position " + std::to_string(i);
      }
      i = end + 1;
      continue;
    }
    if (c != '<') {
      ++i;
      continue;
    }
    const std::size_t end = value.find('>', i);
    if (end == std::string::npos) return "Unexpected end of input inside a tag";
    std::string tag = value.substr(i + 1, end - i - 1);
    i = end + 1;
    const bool closing = tag.starts_with("/");
    const bool empty = tag.ends_with("/");
    if (closing) tag.erase(0, 1);
    if (empty) tag.pop_back();
    const std::string name = tag.substr(0, tag.find_first_of(" \t\n"));
    if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0]))) {
      return "Unexpected character '" + std::string(1, tag.empty() ? '>' : tag[0]) +
             "' after '<' (malformed start element?)";
    }
    if (closing) {
      if (open.empty() || open.back() != name) {
        return "Unexpected close tag </" + name + ">; expected " +
               (open.empty() ? std::string("none") : "</" + open.back() + ">");
      }
      open.pop_back();
    } else if (!empty) {
      open.push_back(name);
    }
  }
  if (!open.empty())
    return "Unexpected end of input; was expecting a close tag for <" + open.back() + ">";
  return std::nullopt;
}

// The words of a JQL or CQL text: names, quoted values, operators and punctuation, each with
// where it starts (from 1, as the products count).
struct Token {
  std::string text;
  bool quoted = false;
  std::size_t at = 1;
};

std::optional<std::vector<Token>> tokenize(const std::string& query) {
  std::vector<Token> out;
  for (std::size_t i = 0; i < query.size();) {
    const char c = query[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    if (c == '"' || c == '\'') {
      const std::size_t end = query.find(c, i + 1);
      if (end == std::string::npos) return std::nullopt;
      out.push_back(Token{query.substr(i + 1, end - i - 1), true, i + 1});
      i = end + 1;
      continue;
    }
    if (c == '(' || c == ')' || c == ',' || c == '=') {
      out.push_back(Token{std::string(1, c), false, i + 1});
      ++i;
      continue;
    }
    if (c == '!' || c == '~' || c == '<' || c == '>') {
      std::size_t end = i + 1;
      if (end < query.size() && (query[end] == '=' || query[end] == '~')) ++end;
      out.push_back(Token{query.substr(i, end - i), false, i + 1});
      i = end;
      continue;
    }
    std::size_t end = i;
    while (end < query.size() && !std::isspace(static_cast<unsigned char>(query[end])) &&
           std::string_view("()=,!~<>\"'").find(query[end]) == std::string_view::npos) {
      ++end;
    }
    out.push_back(Token{query.substr(i, end - i), false, i + 1});
    i = end;
  }
  return out;
}

// One clause of a query: `field op value`, or `field in (values)`; a value may be a function.
struct Clause {
  std::string field, op;
  std::vector<std::string> values;
  bool function = false;  // the value is `name()`
};
struct Query {
  std::vector<Clause> clauses;                      // joined by AND
  std::vector<std::pair<std::string, bool>> order;  // field, descending
};

// Reads `clause AND clause ... ORDER BY field [ASC|DESC], ...`: the queries the app sends, and
// the nearby ones a test may write. Errors name what was found and where, as Jira's do.
std::expected<Query, std::string> parse_query(const std::string& text) {
  const auto tokens = tokenize(text);
  if (!tokens) return std::unexpected("The quoted string is not closed.");
  Query query;
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return k < tokens->size() ? (*tokens)[k].text : std::string(); };
  auto where = [&](std::size_t k) {
    return " (line 1, character " +
           std::to_string(k < tokens->size() ? (*tokens)[k].at : text.size() + 1) + ")";
  };
  auto keyword = [&](std::size_t k, const char* word) {
    return k < tokens->size() && !(*tokens)[k].quoted && lower(at(k)) == word;
  };
  while (i < tokens->size() && !keyword(i, "order")) {
    Clause clause;
    if (at(i) == "(" || at(i) == ")" || at(i) == ",") {
      return std::unexpected("Expecting a field name but got '" + at(i) + "'." + where(i));
    }
    clause.field = at(i++);
    if (keyword(i, "in") || keyword(i, "not")) {
      clause.op = lower(at(i++));
      if (clause.op == "not") {
        if (!keyword(i, "in")) return std::unexpected("Expecting 'in' after 'not'." + where(i));
        clause.op = "not in";
        ++i;
      }
      if (at(i) != "(") return std::unexpected("Expecting '(' but got '" + at(i) + "'." + where(i));
      ++i;
      while (at(i) != ")") {
        if (i >= tokens->size())
          return std::unexpected("Expecting ')' before the end of the query.");
        clause.values.push_back(at(i++));
        if (at(i) == ",") ++i;
      }
      ++i;
    } else {
      if (i >= tokens->size() || (at(i) != "=" && at(i) != "!=" && at(i) != "~")) {
        return std::unexpected("Expecting operator but got '" + at(i) + "'." + where(i));
      }
      clause.op = at(i++);
      if (i >= tokens->size()) {
        return std::unexpected(
            "Expecting either a value, list or function but got the end of the query.");
      }
      clause.values.push_back(at(i++));
      if (at(i) == "(" && at(i + 1) == ")") {
        clause.function = true;
        i += 2;
      }
    }
    query.clauses.push_back(clause);
    if (i >= tokens->size() || keyword(i, "order")) break;
    if (!keyword(i, "and")) {
      return std::unexpected("Expecting either 'AND' or 'ORDER BY' but got '" + at(i) + "'." +
                             where(i));
    }
    ++i;
  }
  if (keyword(i, "order")) {
    ++i;
    if (!keyword(i, "by"))
      return std::unexpected("Expecting 'by' but got '" + at(i) + "'." + where(i));
    ++i;
    do {
      if (at(i) == ",") ++i;
      if (i >= tokens->size()) return std::unexpected("Expecting a field name after 'ORDER BY'.");
      std::string field = at(i++);
      bool descending = false;
      if (keyword(i, "asc") || keyword(i, "desc")) descending = lower(at(i++)) == "desc";
      query.order.emplace_back(lower(field), descending);
    } while (at(i) == ",");
    if (i < tokens->size()) {
      return std::unexpected("Expecting ',' or the end of the query but got '" + at(i) + "'." +
                             where(i));
    }
  }
  return query;
}

void jira_error(httplib::Response& res, int status, const std::string& message) {
  reply_json(res, Json{{"errorMessages", {message}}, {"errors", Json::object()}}, status);
}

void jira_field_error(httplib::Response& res, const std::string& field,
                      const std::string& message) {
  reply_json(res, Json{{"errorMessages", Json::array()}, {"errors", {{field, message}}}}, 400);
}

void confluence_error(httplib::Response& res, int status, const std::string& message) {
  reply_json(res,
             Json{{"statusCode", status},
                  {"data",
                   {{"authorized", status != 401 && status != 403},
                    {"valid", true},
                    {"allowedInReadOnlyMode", true},
                    {"errors", Json::array()},
                    {"successful", false}}},
                  {"message", message}},
             status);
}

// The API gateway's own refusals, before a product sees the request.
void gateway_error(httplib::Response& res, int status, const std::string& message) {
  reply_json(res, Json{{"code", status}, {"message", message}}, status);
}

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

class Atlassian final : public Provider {
 public:
  explicit Atlassian(const Context& context)
      : context_(context),
        // Without a secret from outside, one nobody knows: every client is then refused, as the
        // real server refuses a wrong secret.
        client_secret_(context.setting("client-secret").value_or("")),
        consent_(
            ConsentFlow::Hooks{[this](const AuthRequest& r) { return allow(r); },
                               [](const AuthRequest& r) {
                                 return error_redirect(r.redirect_uri, r.state, "access_denied",
                                                       "User did not authorize the request");
                               },
                               [this](const AuthRequest& r) { return page(r); }, "Atlassian"}) {
    if (client_secret_.empty()) client_secret_ = hex(random_bytes(32));
  }

  void reset(const FixtureClock& clock) override {
    const Json f = Json::parse(fixture_text("atlassian.json"));
    app_name_ = f["appName"];
    user_ = Person{f["user"]["accountId"], f["user"]["displayName"], f["user"]["email"]};
    time_zone_ = f["user"]["timeZone"];
    utc_offset_ = f["user"]["utcOffset"];
    people_ = {user_};
    for (const Json& p : f["people"])
      people_.push_back(Person{p["accountId"], p["displayName"], p["email"]});
    sites_.clear();
    accessible_.clear();
    for (const Json& s : f["sites"]) {
      sites_.push_back(Site{s["id"], s["slug"], s["name"], s["projectKey"], s["projectName"],
                            s["arrivalsFrom"]});
      accessible_.push_back(s["id"].get<std::string>());
    }
    auto site_id = [this](const std::string& slug) {
      for (const Site& s : sites_) {
        if (s.slug == slug) return s.id;
      }
      return std::string();
    };
    spaces_.clear();
    for (const Json& s : f["spaces"]) {
      spaces_.push_back(Space{site_id(s["site"]), s["key"], s["name"], s["id"]});
    }
    auto minutes = [&](const Json& j, const char* name) {
      return std::chrono::floor<std::chrono::milliseconds>(
          clock.minutes_ago(j[name].get<double>()));
    };
    issues_.clear();
    for (const Json& i : f["issues"]) {
      const std::string assignee = i["assignee"].is_null() ? "" : i["assignee"].get<std::string>();
      issues_.push_back(Issue{
          i["id"], i["key"], site_id(i["site"]), i["summary"], i["status"],
          assignee == "me" ? user_.account_id : assignee,
          i["reporter"].is_null() ? std::nullopt
                                  : std::optional<std::string>(i["reporter"].get<std::string>()),
          i["dueInDays"].is_null()
              ? std::nullopt
              : std::optional<std::string>(local_day(clock.start(), i["dueInDays"].get<int>())),
          minutes(i, "createdMinutesAgo"), minutes(i, "updatedMinutesAgo"), i["description"]});
    }
    contents_.clear();
    for (const Json& c : f["content"]) {
      Content content;
      content.id = c["id"];
      content.site = site_id(c["site"]);
      content.type = c["type"];
      content.author = c["author"];
      content.body = c["body"];
      content.mentions_user = c["mentionsUser"];
      if (c.contains("excerpt")) content.excerpt = c["excerpt"].get<std::string>();
      content.created = minutes(c, "createdMinutesAgo");
      content.modified = minutes(c, "modifiedMinutesAgo");
      if (content.type == "comment") {
        content.container = c["container"];
        const Content* page = find_content(content.site, content.container);
        content.space = page ? page->space : "";
        content.title = "Re: " + (page ? page->title : std::string());
      } else {
        content.space = c["space"];
        content.title = c["title"];
      }
      contents_.push_back(content);
    }
    jira_comments_.clear();
    next_id_ = 100000;
    codes_.clear();
    consent_.clear();
    used_refresh_.clear();
    next_reply_.clear();
  }

  void install(Routes& routes) override {
    routes.get("/authorize", [this](const auto& req, auto& res) { authorize(req, res); });
    routes.post("/authorize", [this](const auto& req, auto& res) { consent_.decide(req, res); });
    routes.post("/oauth/token", [this](const auto& req, auto& res) { token(req, res); });
    routes.get("/oauth/token/accessible-resources",
               [this](const auto& req, auto& res) { accessible_resources(req, res); });
    routes.get(R"(/ex/jira/([^/]+)/rest/api/3/search/jql)",
               [this](const auto& req, auto& res) { jira_search(req, res); });
    routes.post(R"(/ex/jira/([^/]+)/rest/api/3/issue/([^/]+)/comment)",
                [this](const auto& req, auto& res) { jira_comment(req, res); });
    routes.get(R"(/ex/confluence/([^/]+)/wiki/rest/api/search)",
               [this](const auto& req, auto& res) { confluence_search(req, res); });
    routes.post(R"(/ex/confluence/([^/]+)/wiki/rest/api/content)",
                [this](const auto& req, auto& res) { confluence_comment(req, res); });
    routes.any(R"(/ex/(jira|confluence)/.*)", [this](const auto& req, auto& res) {
      // The gateway passes a known site's request on; the product has no such resource.
      if (!authorised(req, res)) return;
      res.status = 404;
      res.set_content("", "application/json");
    });
    routes.get(R"(/sites/([a-z0-9-]+)/browse/([A-Za-z0-9-]+))",
               [this](const auto& req, auto& res) { issue_page(req, res); });
    routes.get(
        R"(/sites/([a-z0-9-]+)/wiki/spaces/([A-Za-z0-9~]+)/(pages|blog/\d{4}/\d{2}/\d{2})/(\d+)(/[^?]*)?)",
        [this](const auto& req, auto& res) { content_page(req, res); });
    routes.get(R"(/avatars/[A-Za-z0-9-]+\.svg)", [](const auto&, auto& res) {
      res.set_header("Cache-Control", "max-age=86400");
      res.set_content(
          "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"48\" height=\"48\">"
          "<circle cx=\"24\" cy=\"24\" r=\"24\" fill=\"#0c66e4\"/></svg>",
          "image/svg+xml");
    });
  }

  std::expected<Json, std::string> add_item(const Json& item) override {
    const Site* site = sites_.empty() ? nullptr : &sites_.front();
    if (item.contains("site")) {
      if (!item["site"].is_string()) return std::unexpected("`site` must be a text");
      site = find_site(item["site"].get<std::string>());
      if (site == nullptr) return std::unexpected("`site` must name a site of the fixtures");
    }
    if (item.contains("summary")) return add_issue(item, *site);
    if (item.contains("title")) return add_page(item, *site);
    return std::unexpected(
        "an item is a Jira issue {\"summary\", \"duedate\"?, \"description\"?} or a Confluence "
        "page mention {\"title\", \"text\"}");
  }

  Json items() const override {
    Json sites = Json::array();
    for (const Site& s : sites_) {
      sites.push_back(Json{{"id", s.id},
                           {"name", s.name},
                           {"url", site_url(s)},
                           {"accessible", std::find(accessible_.begin(), accessible_.end(), s.id) !=
                                              accessible_.end()}});
    }
    Json issues = Json::array();
    for (const Issue& i : issues_) issues.push_back(issue_json(i, {}));
    Json content = Json::array();
    Json sent = Json::array();
    for (const Content& c : contents_) {
      Json result = result_json(c, {"content.history", "content.container"});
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
    for (const JiraComment& c : jira_comments_) {
      comments.push_back(Json{{"site", c.site},
                              {"issueId", c.issue_id},
                              {"issueKey", c.issue_key},
                              {"id", c.id},
                              {"text", adf_plain(c.body)},
                              {"body", c.body},
                              {"at", iso_millis(c.at)}});
    }
    return Json{{"user", person_ref(user_)}, {"sites", sites},
                {"issues", issues},          {"content", content},
                {"jiraComments", comments},  {"confluenceComments", sent}};
  }

  std::optional<ControlReply> control(const std::string& method, const std::string& name,
                                      const Json& body) override {
    if (name == "tokens") return next_reply_.control(method, body);
    if (name != "sites") return std::nullopt;
    if (method == "DELETE") {
      accessible_.clear();
      for (const Site& s : sites_) accessible_.push_back(s.id);
    }
    if (method == "POST") {
      if (!body.is_object() || !body.contains("ids") || !body["ids"].is_array()) {
        return control_error("`ids` must be a list of the fixtures' cloud ids");
      }
      std::vector<std::string> ids;
      for (const Json& id : body["ids"]) {
        if (!id.is_string() || find_site(id.get<std::string>()) == nullptr) {
          return control_error("`ids` must be a list of the fixtures' cloud ids");
        }
        ids.push_back(find_site(id.get<std::string>())->id);
      }
      accessible_ = ids;
    }
    return ControlReply{200, Json{{"ids", accessible_}}};
  }

 private:
  // --- sign-in ---------------------------------------------------------------------------

  static void sign_in_error(httplib::Response& res, const std::string& title,
                            const std::string& message) {
    reply_error_page(res, 400, "Atlassian", title, message);
  }

  void authorize(const httplib::Request& req, httplib::Response& res) {
    const std::string client_id = req.get_param_value("client_id");
    if (client_id != kClientId) {
      return sign_in_error(res, "Something went wrong",
                           "The app you are trying to use does not exist or is no longer "
                           "available (client_id '" +
                               client_id + "').");
    }
    AuthRequest request{client_id,
                        req.get_param_value("redirect_uri"),
                        req.get_param_value("scope"),
                        req.get_param_value("state"),
                        "",
                        ""};
    if (request.redirect_uri != kRedirectUri) {
      return sign_in_error(res, "Something went wrong",
                           "The redirect_uri '" + request.redirect_uri +
                               "' is not one of the callback URLs of this app.");
    }
    // Past this point the redirect URI is the app's own, so errors go back to it.
    auto refuse = [&](const char* error, const std::string& description) {
      redirect_error(res, request.redirect_uri, request.state, error, description);
    };
    if (req.get_param_value("audience") != kAudience) {
      return refuse("invalid_request", "audience must be \"" + std::string(kAudience) + "\"");
    }
    const std::string response_type = req.get_param_value("response_type");
    if (response_type != "code") {
      return refuse("unsupported_response_type",
                    "Unsupported response_type: \"" + response_type + "\"");
    }
    const std::vector<std::string> scopes = split(request.scope, ' ');
    if (scopes.empty()) return refuse("invalid_scope", "scope is required");
    std::string unknown;
    for (const std::string& scope : scopes) {
      if (!kScopeTexts.contains(scope)) unknown += (unknown.empty() ? "" : ", ") + scope;
    }
    if (!unknown.empty()) {
      return sign_in_error(
          res, "Something went wrong",
          "This app has requested scopes that have not been added to the app: " + unknown + ".");
    }
    consent_.answer(context_.approve_mode(), request, "/authorize", res);
  }

  std::string allow(const AuthRequest& request) {
    const std::string code = base64url(random_bytes(33));
    codes_.add(code, request);
    return redirect_with(request.redirect_uri, {{"code", code}, {"state", request.state}});
  }

  ConsentPage page(const AuthRequest& request) const {
    ConsentPage page;
    page.provider = "Atlassian";
    page.heading = app_name_ + " is requesting access to your Atlassian account";
    page.account = user_.name + " · " + user_.email;
    page.scopes_title = app_name_ + " would like to:";
    for (const std::string& scope : split(request.scope, ' ')) {
      const auto text = kScopeTexts.find(scope);
      page.scopes.push_back(text == kScopeTexts.end() ? scope : text->second);
    }
    std::string sites;
    for (const std::string& id : accessible_) {
      if (const Site* s = find_site(id)) sites += (sites.empty() ? "" : ", ") + s->name;
    }
    page.scopes.push_back("Use the app on: " + (sites.empty() ? std::string("no site") : sites));
    page.return_to = request.redirect_uri;
    return page;
  }

  void token_error(httplib::Response& res, int status, const char* error,
                   const std::string& description) const {
    reply_json(res, Json{{"error", error}, {"error_description", description}}, status);
  }

  // The documented form is JSON; form fields are taken too, as the server takes them.
  void token(const httplib::Request& req, httplib::Response& res) {
    Json body = Json::object();
    if (req.get_header_value("Content-Type").starts_with("application/json")) {
      body = body_json(req);
      if (!body.is_object()) {
        return token_error(res, 400, "invalid_request", "The request body is not a JSON object");
      }
    } else {
      for (const auto& [name, value] : req.params) {
        if (!body.contains(name)) body[name] = value;
      }
    }
    auto field = [&](const char* name) { return json_text(body, name); };
    const std::string grant = field("grant_type");
    if (grant.empty()) {
      return token_error(res, 400, "invalid_request", "Missing required parameter: grant_type");
    }
    if (grant != "authorization_code" && grant != "refresh_token") {
      return token_error(res, 403, "unsupported_grant_type", "Unsupported grant type: " + grant);
    }
    if (field("client_id").empty()) {
      return token_error(res, 400, "invalid_request", "Missing required parameter: client_id");
    }
    // The id and the secret are checked together, and the same refusal says nothing about which.
    if (!same_text(field("client_id"), kClientId) ||
        !same_text(field("client_secret"), client_secret_)) {
      return token_error(res, 401, "access_denied", "Unauthorized");
    }
    if (grant == "authorization_code")
      return redeem_code(res, field("code"), field("redirect_uri"));
    redeem_refresh(res, field("refresh_token"));
  }

  void redeem_code(httplib::Response& res, const std::string& code,
                   const std::string& redirect_uri) {
    if (code.empty()) {
      return token_error(res, 400, "invalid_request", "Missing required parameter: code");
    }
    const auto request = codes_.redeem(code);
    if (!request) return token_error(res, 403, "invalid_grant", "Invalid authorization code");
    if (redirect_uri != request->redirect_uri) {
      return token_error(res, 403, "invalid_grant",
                         "The redirect_uri does not match the one the authorization code was "
                         "issued to");
    }
    issue_tokens(res, "authorization_code", request->scope);
  }

  void redeem_refresh(httplib::Response& res, const std::string& token) {
    if (token.empty()) {
      return token_error(res, 400, "invalid_request", "Missing required parameter: refresh_token");
    }
    // A refresh token of the sandbox's own making is taken also when an earlier run issued it,
    // so that a connection survives a restart; its scope travels inside it.
    const auto claims = sandbox_jwt_payload(token);
    if (!claims || !claims->value("refresh", false) ||
        !claims->value("scope", Json()).is_string() || used_refresh_.contains(token)) {
      return token_error(res, 403, "invalid_grant", "Unknown or invalid refresh token.");
    }
    // Rotation: a token is used up only when a new one replaces it.
    if (issue_tokens(res, "refresh_token", claims->value("scope", ""))) used_refresh_.insert(token);
  }

  // Writes the token reply; true when it carries a new refresh token.
  bool issue_tokens(httplib::Response& res, const std::string& grant, const std::string& scope) {
    const TokenReplyOptions options = next_reply_.take(grant);
    const int lifetime = options.expires_in.value_or(kDefaultLifetime);
    const long long now = unix_seconds(SystemClock::now());
    const Json header{{"kid", "sandbox-signing-key"}, {"typ", "JWT"}, {"alg", "RS256"}};
    Json reply{{"access_token", sandbox_jwt(header, Json{{"jti", uuid_text(random_bytes(16))},
                                                         {"iss", context_.base_url()},
                                                         {"sub", user_.account_id},
                                                         {"aud", kAudience},
                                                         {"client_id", kClientId},
                                                         {"iat", now},
                                                         {"nbf", now},
                                                         {"exp", now + lifetime},
                                                         {"scope", scope}})},
               {"expires_in", lifetime},
               {"token_type", "Bearer"}};
    const std::vector<std::string> scopes = split(scope, ' ');
    bool rotated = false;
    if (std::find(scopes.begin(), scopes.end(), "offline_access") != scopes.end() &&
        !options.omits("refresh_token")) {
      reply["refresh_token"] = sandbox_jwt(header, Json{{"jti", uuid_text(random_bytes(16))},
                                                        {"sub", user_.account_id},
                                                        {"client_id", kClientId},
                                                        {"iat", now},
                                                        {"refresh", true},
                                                        {"scope", scope}});
      rotated = true;
    }
    reply["scope"] = scope;
    reply_json(res, reply);
    return rotated;
  }

  // --- the API gateway -----------------------------------------------------------------------

  // The scopes of the request's access token; nullopt (and the gateway's 401 written) when
  // there is no valid one. Any access token the sandbox minted passes until its `exp`.
  std::optional<std::vector<std::string>> token_scopes(const httplib::Request& req,
                                                       httplib::Response& res) const {
    const auto claims = sandbox_jwt_payload(bearer_token(req));
    const Json exp = claims ? claims->value("exp", Json()) : Json();
    if (!claims || claims->value("refresh", false) || !claims->value("scope", Json()).is_string() ||
        !exp.is_number_integer() || exp.get<long long>() <= unix_seconds(SystemClock::now())) {
      gateway_error(res, 401, "Unauthorized");
      return std::nullopt;
    }
    return split(claims->value("scope", ""), ' ');
  }

  bool authorised(const httplib::Request& req, httplib::Response& res) const {
    return token_scopes(req, res).has_value();
  }

  // The site a product call names, after the token, the site and the scope were checked; null
  // (and the refusal written) otherwise.
  const Site* gate(const httplib::Request& req, httplib::Response& res,
                   const std::string& scope) const {
    const auto scopes = token_scopes(req, res);
    if (!scopes) return nullptr;
    const std::string cloud_id = req.matches[1];
    const Site* site = find_site(cloud_id);
    if (site == nullptr || site->id != cloud_id ||
        std::find(accessible_.begin(), accessible_.end(), site->id) == accessible_.end()) {
      reply_json(res, Json{{"errorMessage", "Site temporarily unavailable"}}, 404);
      return nullptr;
    }
    if (std::find(scopes->begin(), scopes->end(), scope) == scopes->end()) {
      gateway_error(res, 401, "Unauthorized; scope does not match");
      return nullptr;
    }
    return site;
  }

  void accessible_resources(const httplib::Request& req, httplib::Response& res) const {
    const auto scopes = token_scopes(req, res);
    if (!scopes) return;
    Json granted = Json::array();
    for (const std::string& s : *scopes) {
      if (s != "offline_access") granted.push_back(s);
    }
    Json out = Json::array();
    for (const std::string& id : accessible_) {
      const Site* s = find_site(id);
      out.push_back(Json{{"id", s->id},
                         {"url", site_url(*s)},
                         {"name", s->name},
                         {"scopes", granted},
                         {"avatarUrl", context_.base_url() + "/avatars/" + s->id + ".svg"}});
    }
    reply_json(res, out);
  }

  // --- Jira ----------------------------------------------------------------------------------

  void jira_search(const httplib::Request& req, httplib::Response& res) const {
    const Site* site = gate(req, res, "read:jira-work");
    if (site == nullptr) return;
    const std::string jql = req.get_param_value("jql");
    const auto query = parse_query(jql);
    if (!query) return jira_error(res, 400, "Error in the JQL Query: " + query.error());
    // Enhanced search refuses a query that does not narrow the issues down.
    if (query->clauses.empty()) {
      return jira_error(res, 400,
                        "Unbounded JQL queries are not allowed here. Please add a search "
                        "restriction to your query.");
    }
    std::vector<std::function<bool(const Issue&)>> tests;
    for (const Clause& c : query->clauses) {
      auto test = jira_clause(c);
      if (!test) return jira_error(res, 400, test.error());
      tests.push_back(*test);
    }
    for (const auto& [field, descending] : query->order) {
      if (field != "updated" && field != "created" && field != "duedate" && field != "key") {
        return jira_error(res, 400,
                          "Field '" + field +
                              "' does not exist or you do not have permission "
                              "to view it.");
      }
    }
    const auto max_results = whole_param(req, "maxResults", kDefaultMaxResults);
    if (!max_results) {
      return jira_error(res, 400,
                        "The value '" + req.get_param_value("maxResults") +
                            "' is invalid for the maxResults parameter.");
    }
    std::size_t start = 0;
    if (req.has_param("nextPageToken")) {
      const std::string decoded = base64_decode(req.get_param_value("nextPageToken"));
      if (!decoded.starts_with("start:") || decoded.size() > 12 ||
          !std::all_of(decoded.begin() + 6, decoded.end(),
                       [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) ||
          decoded.size() == 6) {
        return jira_error(res, 400, "The provided next page token is invalid or expired.");
      }
      start = std::stoul(decoded.substr(6));
    }
    std::vector<std::string> fields;
    bool all_fields = false;
    for (const std::string& f : split_trimmed(req.get_param_value("fields"), ',')) {
      if (f == "*all" || f == "*navigable") all_fields = true;
      if (!f.starts_with("*") && !f.starts_with("-")) fields.push_back(f);
    }
    if (all_fields) fields.clear();

    std::vector<const Issue*> found;
    for (const Issue& issue : issues_) {
      if (issue.site != site->id) continue;
      if (std::all_of(tests.begin(), tests.end(), [&](const auto& t) { return t(issue); })) {
        found.push_back(&issue);
      }
    }
    std::stable_sort(found.begin(), found.end(), [&](const Issue* a, const Issue* b) {
      for (const auto& [field, descending] : query->order) {
        const auto ka = sort_key(*a, field), kb = sort_key(*b, field);
        if (ka == kb) continue;
        return descending ? ka > kb : ka < kb;
      }
      return false;
    });
    const std::size_t page = static_cast<std::size_t>(std::clamp(*max_results, 1, kMostMaxResults));
    const std::size_t begin = std::min(start, found.size());
    const std::size_t end = std::min(found.size(), begin + page);
    Json issues = Json::array();
    for (std::size_t i = begin; i < end; ++i) {
      if (fields.empty() && !all_fields) {
        issues.push_back(Json{{"id", found[i]->id}});
      } else {
        issues.push_back(issue_json(*found[i], fields));
      }
    }
    Json reply{{"issues", issues}};
    if (end < found.size()) reply["nextPageToken"] = base64url("start:" + std::to_string(end));
    reply["isLast"] = end >= found.size();
    reply_json(res, reply);
  }

  std::expected<std::function<bool(const Issue&)>, std::string> jira_clause(const Clause& c) const {
    const std::string field = lower(c.field);
    const std::string value = c.values.empty() ? "" : c.values[0];
    if (c.function && lower(value) != "currentuser") {
      return std::unexpected("Unable to find JQL function '" + value + "()'.");
    }
    const bool negated = c.op == "!=" || c.op == "not in";
    if (c.op == "~") {
      return std::unexpected("The operator '~' is not supported by the '" + c.field + "' field.");
    }
    if (field == "assignee") {
      if (c.values.size() != 1 || c.op == "in" || c.op == "not in") {
        return std::unexpected("The operator '" + c.op +
                               "' is not supported here for the 'assignee' field.");
      }
      const std::string who = c.function                ? user_.account_id
                              : lower(value) == "empty" ? std::string()
                                                        : value;
      return [who, negated](const Issue& i) { return (i.assignee == who) != negated; };
    }
    if (field == "statuscategory") {
      std::set<int> categories;
      for (const std::string& v : c.values) {
        const auto status = std::find_if(kStatuses.begin(), kStatuses.end(), [&](const Status& s) {
          return lower(v) == lower(s.category_name) || lower(v) == s.category_key ||
                 v == std::to_string(s.category_id);
        });
        if (status == kStatuses.end()) {
          return std::unexpected("The value '" + v +
                                 "' does not exist for the field 'statusCategory'.");
        }
        categories.insert(status->category_id);
      }
      return [categories, negated](const Issue& i) {
        return categories.contains(status_of(i).category_id) != negated;
      };
    }
    return std::unexpected("Field '" + c.field +
                           "' does not exist or you do not have permission to view it.");
  }

  static std::string sort_key(const Issue& issue, const std::string& field) {
    if (field == "updated") return iso_millis(issue.updated);
    if (field == "created") return iso_millis(issue.created);
    // Issues without a due date come after those with one.
    if (field == "duedate") return issue.due.value_or("9999-99-99");
    const std::string number = issue.key.substr(issue.key.find('-') + 1);
    return std::string(10 - std::min<std::size_t>(number.size(), 10), '0') + number;
  }

  void jira_comment(const httplib::Request& req, httplib::Response& res) {
    const Site* site = gate(req, res, "write:jira-work");
    if (site == nullptr) return;
    const std::string id_or_key = req.matches[2];
    Issue* issue = nullptr;
    for (Issue& i : issues_) {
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
    const auto now = now_millis();
    JiraComment comment{std::to_string(next_id_++), site->id,     issue->id, issue->key,
                        user_.account_id,           body["body"], now};
    jira_comments_.push_back(comment);
    issue->updated = now;
    const Json author = jira_user(user_, *site);
    reply_json(res,
               Json{{"self", jira_api(*site) + "/issue/" + issue->id + "/comment/" + comment.id},
                    {"id", comment.id},
                    {"author", author},
                    {"body", comment.body},
                    {"updateAuthor", author},
                    {"created", jira_time(now, utc_offset_)},
                    {"updated", jira_time(now, utc_offset_)},
                    {"jsdPublic", true}},
               201);
  }

  // --- Confluence ------------------------------------------------------------------------------

  void confluence_search(const httplib::Request& req, httplib::Response& res) const {
    const Site* site = gate(req, res, "search:confluence");
    if (site == nullptr) return;
    const std::string cql = req.get_param_value("cql");
    auto bad = [&res, &cql](const std::string& why) {
      confluence_error(res, 400,
                       "com.atlassian.confluence.api.service.exceptions.BadRequestException: "
                       "Could not parse cql : " +
                           cql + (why.empty() ? "" : " (" + why + ")"));
    };
    if (cql.empty()) {
      return confluence_error(res, 400,
                              "com.atlassian.confluence.api.service.exceptions."
                              "BadRequestException: CQL query parameter is required but was "
                              "empty");
    }
    const auto query = parse_query(cql);
    if (!query) return bad(query.error());
    std::vector<std::function<bool(const Content&)>> tests;
    for (const Clause& c : query->clauses) {
      const std::string field = lower(c.field);
      const bool negated = c.op == "!=" || c.op == "not in";
      if (field == "mention" || field == "creator") {
        if (c.values.size() != 1 || c.op == "~" || c.op == "in" || c.op == "not in" ||
            (c.function && lower(c.values[0]) != "currentuser")) {
          return bad("");
        }
        const std::string who = c.function ? user_.account_id : c.values[0];
        const bool mention = field == "mention";
        tests.push_back([this, who, negated, mention](const Content& x) {
          const bool hit = mention ? who == user_.account_id && x.mentions_user : x.author == who;
          return hit != negated;
        });
      } else if (field == "type") {
        if (c.function || c.op == "~") return bad("");
        std::set<std::string> types;
        for (const std::string& v : c.values) {
          if (v != "page" && v != "comment" && v != "blogpost" && v != "attachment") return bad("");
          types.insert(v);
        }
        tests.push_back(
            [types, negated](const Content& x) { return types.contains(x.type) != negated; });
      } else if (field == "space") {
        if (c.function || c.op == "~") return bad("");
        const std::set<std::string> keys(c.values.begin(), c.values.end());
        tests.push_back(
            [keys, negated](const Content& x) { return keys.contains(x.space) != negated; });
      } else {
        return bad("");
      }
    }
    if (tests.empty()) return bad("");
    for (const auto& [field, descending] : query->order) {
      if (field != "lastmodified" && field != "created" && field != "title") return bad("");
    }
    const auto limit = whole_param(req, "limit", kDefaultLimit);
    const auto start = whole_param(req, "start", 0);
    if (!limit || !start) return bad("limit and start must be whole numbers");
    std::set<std::string> expand;
    for (const std::string& e : split_trimmed(req.get_param_value("expand"), ',')) expand.insert(e);

    std::vector<const Content*> found;
    for (const Content& c : contents_) {
      if (c.site != site->id) continue;
      if (std::all_of(tests.begin(), tests.end(), [&](const auto& t) { return t(c); })) {
        found.push_back(&c);
      }
    }
    std::stable_sort(found.begin(), found.end(), [&](const Content* a, const Content* b) {
      for (const auto& [field, descending] : query->order) {
        const std::string ka = field == "title"     ? lower(a->title)
                               : field == "created" ? iso_millis(a->created)
                                                    : iso_millis(a->modified);
        const std::string kb = field == "title"     ? lower(b->title)
                               : field == "created" ? iso_millis(b->created)
                                                    : iso_millis(b->modified);
        if (ka == kb) continue;
        return descending ? ka > kb : ka < kb;
      }
      return false;
    });
    const std::size_t page = static_cast<std::size_t>(std::clamp(*limit, 0, kMostLimit));
    const std::size_t begin = std::min(static_cast<std::size_t>(*start), found.size());
    const std::size_t end = std::min(found.size(), begin + page);
    Json results = Json::array();
    for (std::size_t i = begin; i < end; ++i) results.push_back(result_json(*found[i], expand));
    Json links{{"base", site_url(*site) + "/wiki"}, {"context", "/wiki"}};
    if (end < found.size()) {
      links["next"] = "/rest/api/search?cql=" + httplib::detail::encode_query_param(cql) +
                      "&limit=" + std::to_string(page) + "&start=" + std::to_string(end);
    }
    links["self"] = context_.base_url() + "/ex/confluence/" + site->id + "/wiki/rest/api/search";
    reply_json(res, Json{{"results", results},
                         {"start", begin},
                         {"limit", page},
                         {"size", end - begin},
                         {"totalSize", found.size()},
                         {"cqlQuery", cql},
                         {"searchDuration", 23},
                         {"_links", links}});
  }

  void confluence_comment(const httplib::Request& req, httplib::Response& res) {
    const Site* site = gate(req, res, "write:confluence-content");
    if (site == nullptr) return;
    constexpr const char* kBad =
        "com.atlassian.confluence.api.service.exceptions.BadRequestException: ";
    const Json body = body_json(req);
    if (body.is_discarded() || !body.is_object()) {
      return confluence_error(res, 400, std::string(kBad) + "The request body is not valid JSON");
    }
    const std::string type = json_text(body, "type");
    if (type != "comment") {
      return confluence_error(
          res, 400,
          std::string(kBad) + "This service takes comments only; type was '" + type + "'");
    }
    const Json container = body.value("container", Json());
    if (!container.is_object() || json_text(container, "id").empty()) {
      return confluence_error(res, 400, std::string(kBad) + "A comment must have a container");
    }
    const Content* page = find_content(site->id, json_text(container, "id"));
    if (page == nullptr || page->type == "comment") {
      return confluence_error(res, 404,
                              "com.atlassian.confluence.api.service.exceptions.NotFoundException: "
                              "Could not find container with id " +
                                  json_text(container, "id"));
    }
    if (!json_text(container, "type").empty() && json_text(container, "type") != page->type) {
      return confluence_error(res, 400,
                              std::string(kBad) + "The container " + page->id + " is a " +
                                  page->type + ", not a " + json_text(container, "type"));
    }
    std::string parent;
    if (body.contains("ancestors")) {
      const Json& ancestors = body["ancestors"];
      if (!ancestors.is_array() || ancestors.size() > 1 ||
          (ancestors.size() == 1 && json_text(ancestors[0], "id").empty())) {
        return confluence_error(res, 400,
                                std::string(kBad) + "ancestors must hold the one parent comment");
      }
      if (ancestors.size() == 1) {
        parent = json_text(ancestors[0], "id");
        const Content* p = find_content(site->id, parent);
        if (p == nullptr || p->type != "comment" || p->container != page->id) {
          return confluence_error(res, 400,
                                  std::string(kBad) + "The parent comment " + parent +
                                      " is not a comment on " + page->id);
        }
      }
    }
    const Json content_body = body.value("body", Json());
    const Json storage = content_body.is_object() ? content_body.value("storage", Json()) : Json();
    const std::string value = json_text(storage, "value");
    if (value.empty() || json_text(storage, "representation") != "storage") {
      return confluence_error(res, 400,
                              std::string(kBad) +
                                  "A comment needs a body in the storage "
                                  "representation");
    }
    if (const auto problem = storage_problem(value)) {
      return confluence_error(res, 400, std::string(kBad) + "Error parsing xhtml: " + *problem);
    }
    Content comment;
    comment.id = std::to_string(next_id_++);
    comment.site = site->id;
    comment.type = "comment";
    comment.space = page->space;
    comment.title = "Re: " + page->title;
    comment.author = user_.account_id;
    comment.body = storage_text(value);
    comment.container = page->id;
    comment.parent_comment = parent;
    comment.storage = value;
    comment.sent = true;
    comment.created = comment.modified = now_millis();
    contents_.push_back(comment);
    const Content& saved = contents_.back();
    Json out = content_json(saved, {"content.history", "content.container", "content.space"});
    Json ancestors = Json::array();
    if (!parent.empty()) ancestors.push_back(content_json(*find_content(site->id, parent), {}));
    out["ancestors"] = ancestors;
    out["body"] = Json{{"storage",
                        {{"value", value},
                         {"representation", "storage"},
                         {"embeddedContent", Json::array()},
                         {"_expandable", {{"content", "/rest/api/content/" + saved.id}}}}}};
    out["version"] = Json{{"by", confluence_user(user_, *site)},
                          {"when", iso_millis(saved.created)},
                          {"friendlyWhen", "just a moment ago"},
                          {"message", ""},
                          {"number", 1},
                          {"minorEdit", false},
                          {"contentTypeModified", false}};
    out["extensions"] = Json{{"location", "footer"}};
    out["_links"]["base"] = site_url(*site) + "/wiki";
    out["_links"]["context"] = "/wiki";
    reply_json(res, out);
  }

  // The text of a storage body, for the page that shows the comment: tags dropped, the few
  // entities the app writes read back.
  static std::string storage_text(const std::string& value) {
    std::string out;
    for (std::size_t i = 0; i < value.size();) {
      if (value.compare(i, 3, "<br") == 0) out += '\n';
      const std::size_t end = value.find(value[i] == '<' ? '>' : ';', i);
      if ((value[i] == '<' || value[i] == '&') && end == std::string::npos) break;
      if (value[i] == '<') {
        i = end + 1;
        continue;
      }
      if (value[i] == '&') {
        const std::string entity = value.substr(i + 1, end - i - 1);
        out += entity == "amp"    ? "&"
               : entity == "lt"   ? "<"
               : entity == "gt"   ? ">"
               : entity == "quot" ? "\""
               : entity == "#39"  ? "'"
                                  : "&" + entity + ";";
        i = end + 1;
        continue;
      }
      out += value[i++];
    }
    return out;
  }

  // --- arrivals --------------------------------------------------------------------------------

  std::expected<Json, std::string> add_issue(const Json& item, const Site& site) {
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
      Json paragraph{{"type", "paragraph"}, {"content", Json::array()}};
      if (!item["description"].get<std::string>().empty()) {
        paragraph["content"].push_back(Json{{"type", "text"}, {"text", item["description"]}});
      }
      description = Json{{"type", "doc"}, {"version", 1}, {"content", {paragraph}}};
    }
    int number = 0;
    for (const Issue& i : issues_) {
      if (i.site == site.id)
        number = std::max(number, std::stoi(i.key.substr(i.key.find('-') + 1)));
    }
    const auto now = now_millis();
    issues_.push_back(Issue{std::to_string(next_id_++),
                            site.project_key + "-" + std::to_string(number + 1), site.id,
                            item["summary"], "To Do", user_.account_id, site.arrivals_from, due,
                            now, now, description});
    return issue_json(issues_.back(), {});
  }

  std::expected<Json, std::string> add_page(const Json& item, const Site& site) {
    if (!item["title"].is_string() || item["title"].get<std::string>().empty()) {
      return std::unexpected("`title` must be a text");
    }
    if (!item.contains("text") || !item["text"].is_string())
      return std::unexpected("`text` must be a text");
    const Space* space = nullptr;
    for (const Space& s : spaces_) {
      if (s.site == site.id && space == nullptr) space = &s;
    }
    if (space == nullptr) return std::unexpected("the site has no space");
    // The excerpt marks where the user is named, as the search highlights it.
    const std::string text = item["text"];
    std::string excerpt;
    for (std::size_t i = 0; i < text.size();) {
      if (text.compare(i, user_.name.size(), user_.name) == 0) {
        excerpt += "@@@hl@@@" + user_.name + "@@@endhl@@@";
        i += user_.name.size();
      } else {
        excerpt += text[i++];
      }
    }
    Content page;
    page.id = std::to_string(next_id_++);
    page.site = site.id;
    page.type = "page";
    page.space = space->key;
    page.title = item["title"];
    page.author = site.arrivals_from;
    page.body = text;
    page.excerpt = excerpt;
    page.mentions_user = true;
    page.created = page.modified = now_millis();
    contents_.push_back(page);
    return result_json(contents_.back(), {"content.history", "content.container"});
  }

  // --- shapes ----------------------------------------------------------------------------------

  std::string site_url(const Site& site) const {
    return context_.base_url() + "/sites/" + site.slug;
  }
  std::string jira_api(const Site& site) const {
    return context_.base_url() + "/ex/jira/" + site.id + "/rest/api/3";
  }
  std::string wiki_api(const Site& site) const {
    return context_.base_url() + "/ex/confluence/" + site.id + "/wiki/rest/api";
  }

  // By cloud id or by the slug in its address.
  const Site* find_site(const std::string& key) const {
    for (const Site& s : sites_) {
      if (s.id == key || s.slug == key) return &s;
    }
    return nullptr;
  }

  const Person& person(const std::string& account_id) const {
    for (const Person& p : people_) {
      if (p.account_id == account_id) return p;
    }
    return user_;
  }

  const Content* find_content(const std::string& site, const std::string& id) const {
    for (const Content& c : contents_) {
      if (c.site == site && c.id == id) return &c;
    }
    return nullptr;
  }

  const Space* find_space(const std::string& site, const std::string& key) const {
    for (const Space& s : spaces_) {
      if (s.site == site && s.key == key) return &s;
    }
    return nullptr;
  }

  static const Status& status_of(const Issue& issue) {
    for (const Status& s : kStatuses) {
      if (s.name == issue.status) return s;
    }
    return kStatuses.front();
  }

  static Json person_ref(const Person& p) {
    return Json{{"accountId", p.account_id}, {"displayName", p.name}, {"email", p.email}};
  }

  Json avatar_urls(const std::string& id) const {
    const std::string url = context_.base_url() + "/avatars/" + id + ".svg";
    return Json{{"48x48", url}, {"24x24", url}, {"16x16", url}, {"32x32", url}};
  }

  Json jira_user(const Person& p, const Site& site) const {
    return Json{{"self", jira_api(site) + "/user?accountId=" + p.account_id},
                {"accountId", p.account_id},
                {"emailAddress", p.email},
                {"avatarUrls", avatar_urls(p.account_id)},
                {"displayName", p.name},
                {"active", true},
                {"timeZone", time_zone_},
                {"accountType", "atlassian"}};
  }

  // An issue as search shows it, with the named fields (all of them when none are named).
  Json issue_json(const Issue& issue, const std::vector<std::string>& wanted) const {
    const Site& site = *find_site(issue.site);
    const Status& status = status_of(issue);
    const std::string api = jira_api(site);
    const std::string project_key = issue.key.substr(0, issue.key.find('-'));
    const Json all{
        {"summary", issue.summary},
        {"issuetype",
         {{"self", api + "/issuetype/10001"},
          {"id", "10001"},
          {"description", "A small, distinct piece of work."},
          {"iconUrl", context_.base_url() + "/avatars/issuetype-task.svg"},
          {"name", "Task"},
          {"subtask", false},
          {"hierarchyLevel", 0}}},
        {"project",
         {{"self", api + "/project/" + project_key},
          {"key", project_key},
          {"name", site.project_name},
          {"projectTypeKey", "software"},
          {"simplified", true},
          {"avatarUrls", avatar_urls("project-" + lower(project_key))}}},
        {"status",
         {{"self", api + "/status/" + status.id},
          {"description", ""},
          {"iconUrl", site_url(site) + "/"},
          {"name", status.name},
          {"id", status.id},
          {"statusCategory",
           {{"self", api + "/statuscategory/" + std::to_string(status.category_id)},
            {"id", status.category_id},
            {"key", status.category_key},
            {"colorName", status.category_color},
            {"name", status.category_name}}}}},
        {"priority",
         {{"self", api + "/priority/3"},
          {"iconUrl", context_.base_url() + "/avatars/priority-medium.svg"},
          {"name", "Medium"},
          {"id", "3"}}},
        {"assignee",
         issue.assignee.empty() ? Json(nullptr) : jira_user(person(issue.assignee), site)},
        {"reporter", issue.reporter ? jira_user(person(*issue.reporter), site) : Json(nullptr)},
        {"duedate", issue.due ? Json(*issue.due) : Json(nullptr)},
        {"created", jira_time(issue.created, utc_offset_)},
        {"updated", jira_time(issue.updated, utc_offset_)},
        {"description", issue.description}};
    Json fields = Json::object();
    for (const auto& [name, value] : all.items()) {
      if (wanted.empty() || std::find(wanted.begin(), wanted.end(), name) != wanted.end()) {
        fields[name] = value;
      }
    }
    return Json{{"expand",
                 "renderedFields,names,schema,operations,editmeta,changelog,"
                 "versionedRepresentations"},
                {"id", issue.id},
                {"self", api + "/issue/" + issue.id},
                {"key", issue.key},
                {"fields", fields}};
  }

  Json confluence_user(const Person& p, const Site& site) const {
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
                {"_links", {{"self", wiki_api(site) + "/user?accountId=" + p.account_id}}}};
  }

  std::string webui(const Content& c) const {
    if (c.type == "comment") {
      const Content* page = find_content(c.site, c.container);
      return (page ? webui(*page) : std::string()) + "?focusedCommentId=" + c.id + "#comment-" +
             c.id;
    }
    if (c.type == "blogpost") {
      return "/spaces/" + c.space + "/blog/" + utc_text(c.created, "%Y/%m/%d") + "/" + c.id + "/" +
             title_segment(c.title);
    }
    return "/spaces/" + c.space + "/pages/" + c.id + "/" + title_segment(c.title);
  }

  Json space_json(const Content& c) const {
    const Space* space = find_space(c.site, c.space);
    const Site& site = *find_site(c.site);
    return Json{
        {"id", space ? space->id : 0},
        {"key", c.space},
        {"name", space ? space->name : c.space},
        {"type", "global"},
        {"status", "current"},
        {"_links",
         {{"webui", "/spaces/" + c.space}, {"self", wiki_api(site) + "/space/" + c.space}}}};
  }

  // A page, blog post or comment with the expansions asked for ("content.history" and so on);
  // what is not expanded is listed under `_expandable`, as Confluence does.
  Json content_json(const Content& c, const std::set<std::string>& expand) const {
    const Site& site = *find_site(c.site);
    const std::string self = wiki_api(site) + "/content/" + c.id;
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
                            {"createdBy", confluence_user(person(c.author), site)},
                            {"createdDate", iso_millis(c.created)},
                            {"_links", {{"self", self + "/history"}}}};
      expandable.erase("history");
    }
    if (expand.contains("content.container")) {
      const Content* page = c.type == "comment" ? find_content(c.site, c.container) : nullptr;
      out["container"] = page ? content_json(*page, {}) : space_json(c);
      expandable.erase("container");
    }
    out["_expandable"] = expandable;
    out["_links"] =
        Json{{"webui", webui(c)}, {"self", self}, {"tinyui", "/x/" + base64url(c.id).substr(0, 6)}};
    return out;
  }

  Json result_json(const Content& c, const std::set<std::string>& expand) const {
    Json out{{"content", content_json(c, expand)}, {"title", c.title}};
    if (c.excerpt) out["excerpt"] = *c.excerpt;
    out["url"] = webui(c);
    const Space* space = find_space(c.site, c.space);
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

  // --- the sites' pages ------------------------------------------------------------------------

  static void not_found(httplib::Response& res, const std::string& what) {
    reply_error_page(res, 404, "Atlassian", "We can't find that " + what,
                     "It may have been deleted, or you may not have permission to see it.");
  }

  void issue_page(const httplib::Request& req, httplib::Response& res) const {
    const Site* site = find_site(req.matches[1]);
    const Issue* issue = nullptr;
    for (const Issue& i : issues_) {
      if (site && i.site == site->id && i.key == req.matches[2]) issue = &i;
    }
    if (issue == nullptr) return not_found(res, "issue");
    std::string html = "<h1>" + escape_html(issue->key + ": " + issue->summary) + "</h1>\n<p><b>" +
                       escape_html(issue->status) + "</b>" +
                       (issue->due ? " · due " + escape_html(*issue->due) : "") + " · reporter " +
                       escape_html(issue->reporter ? person(*issue->reporter).name : "none") +
                       "</p>\n";
    html += text_html(adf_plain(issue->description));
    for (const JiraComment& c : jira_comments_) {
      if (c.issue_id != issue->id) continue;
      html +=
          "<h2>" + escape_html(person(c.author).name) + "</h2>\n" + text_html(adf_plain(c.body));
    }
    res.set_content(page_shell(issue->key + " · " + site->name, html), kHtmlType);
  }

  void content_page(const httplib::Request& req, httplib::Response& res) const {
    const Site* site = find_site(req.matches[1]);
    const Content* c = site ? find_content(site->id, req.matches[4]) : nullptr;
    if (c == nullptr || c->type == "comment" || c->space != req.matches[2]) {
      return not_found(res, "page");
    }
    const std::string focused = req.get_param_value("focusedCommentId");
    std::string html = "<h1>" + escape_html(c->title) + "</h1>\n<p><b>" +
                       escape_html(person(c->author).name) + "</b></p>\n" + text_html(c->body);
    for (const Content& comment : contents_) {
      if (comment.type != "comment" || comment.site != c->site || comment.container != c->id)
        continue;
      html += std::string("<div id=\"comment-") + escape_html(comment.id) + "\"" +
              (comment.id == focused ? " style=\"background:#fff6d6\"" : "") + "><h2>" +
              escape_html(person(comment.author).name) + "</h2>\n" + text_html(comment.body) +
              "</div>\n";
    }
    res.set_content(page_shell(c->title + " · " + site->name, html), kHtmlType);
  }

  const Context& context_;
  std::string client_secret_;
  ConsentFlow consent_;
  CodeBook codes_;
  std::set<std::string> used_refresh_;
  NextTokenReply next_reply_{{"refresh_token"}};
  std::string app_name_, time_zone_, utc_offset_;
  Person user_;
  std::vector<Person> people_;
  std::vector<Site> sites_;
  std::vector<std::string> accessible_;  // the cloud ids the account reaches, in reply order
  std::vector<Space> spaces_;
  std::vector<Issue> issues_;
  std::vector<JiraComment> jira_comments_;
  std::vector<Content> contents_;
  long long next_id_ = 100000;
};

}  // namespace

std::unique_ptr<Provider> make_atlassian_provider(const Context& context) {
  return std::make_unique<Atlassian>(context);
}

}  // namespace pellora::sandbox
