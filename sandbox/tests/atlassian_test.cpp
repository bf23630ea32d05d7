// The Atlassian API host as the app calls it: accessible resources, the Jira issue search and its
// JQL, the Confluence mention search and its CQL, comments on both (Confluence's through v2), each
// call's scope, the apps' points quotas, and the control path's sites and arrivals.
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <set>

#include "sandbox_fixture.hpp"

namespace pellora::sandbox::test {
namespace {

// Form-encoded as the app's URLSearchParams writes a query: "+" for spaces.
std::string app_query(const std::vector<std::pair<std::string, std::string>>& params) {
  std::string out;
  for (const auto& [name, value] : params) {
    out += out.empty() ? "?" : "&";
    for (const std::string* text : {&name, &value}) {
      for (const char c : *text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || c == '*' || c == '-' || c == '.' ||
            c == '_') {
          out += c;
        } else if (c == ' ') {
          out += '+';
        } else {
          char buffer[4];
          std::snprintf(buffer, sizeof buffer, "%%%02X", static_cast<unsigned char>(c));
          out += buffer;
        }
      }
      if (text == &name) out += '=';
    }
  }
  return out;
}

const std::string kJql =
    "assignee = currentUser() AND statusCategory != Done ORDER BY updated DESC";
const std::string kCql = "mention = currentUser() ORDER BY lastmodified DESC";
const std::string kFields = "summary,description,reporter,duedate,created,updated,status";

std::string jira_search_path(const std::string& jql, const std::string& max = "20",
                             const std::string& cloud = kNorthwind) {
  return "/ex/jira/" + cloud + "/rest/api/3/search/jql" +
         app_query({{"jql", jql}, {"maxResults", max}, {"fields", kFields}});
}
std::string confluence_search_path(const std::string& cql, const std::string& limit = "20",
                                   const std::string& cloud = kNorthwind) {
  return "/ex/confluence/" + cloud + "/wiki/rest/api/search" +
         app_query(
             {{"cql", cql}, {"limit", limit}, {"expand", "content.history,content.container"}});
}
std::string jira_comment_path(const std::string& issue, const std::string& cloud = kNorthwind) {
  return "/ex/jira/" + cloud + "/rest/api/3/issue/" + issue + "/comment";
}
std::string confluence_content_path(const std::string& cloud = kNorthwind) {
  return "/ex/confluence/" + cloud + "/wiki/rest/api/content";
}
std::string footer_comments_path(const std::string& cloud = kNorthwind) {
  return "/ex/confluence/" + cloud + "/wiki/api/v2/footer-comments";
}

Json adf(const Json& inline_nodes) {
  return Json{{"type", "doc"},
              {"version", 1},
              {"content", {{{"type", "paragraph"}, {"content", inline_nodes}}}}};
}
// v1's comment, which sites no longer take.
Json confluence_comment(const std::string& page, const std::string& storage) {
  return Json{{"type", "comment"},
              {"container", {{"id", page}, {"type", "page"}}},
              {"body", {{"storage", {{"value", storage}, {"representation", "storage"}}}}}};
}
// v2's footer comment: on a page, or (with `parent` a footer comment's id) a reply.
Json footer_comment(const std::string& page, const std::string& storage,
                    const std::string& parent = "") {
  Json body = parent.empty() ? Json{{"pageId", page}} : Json{{"parentCommentId", parent}};
  body["body"] = Json{{"representation", "storage"}, {"value", storage}};
  return body;
}

// "YYYY-MM-DD" n days after `day`, counted on the calendar.
std::string day_after(const std::string& day, int n) {
  std::tm tm{};
  tm.tm_year = std::stoi(day.substr(0, 4)) - 1900;
  tm.tm_mon = std::stoi(day.substr(5, 2)) - 1;
  tm.tm_mday = std::stoi(day.substr(8, 2)) + n;
  tm.tm_hour = 12;
  const std::time_t t = timegm(&tm);
  gmtime_r(&t, &tm);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &tm);
  return buffer;
}

std::string local_today() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buffer[16];
  std::strftime(buffer, sizeof buffer, "%Y-%m-%d", &tm);
  return buffer;
}

// conformance/atlassian/<name>.json's example: Atlassian's published answer, found by walking up
// from the test program (the tree's root holds conformance/).
Json published_example(const std::string& name) {
  namespace fs = std::filesystem;
  for (fs::path dir = fs::read_symlink("/proc/self/exe").parent_path(); !dir.empty();
       dir = dir.parent_path()) {
    const fs::path file = dir / "conformance" / "atlassian" / (name + ".json");
    if (fs::exists(file)) {
      std::ifstream in(file);
      return Json::parse(in)["example"];
    }
    if (dir == dir.root_path()) break;
  }
  ADD_FAILURE() << "no conformance/atlassian/" << name << ".json above the test program";
  return Json();
}

// The JSON kind a reader branches on; whole and fractional numbers are both numbers.
std::string kind(const Json& j) {
  if (j.is_number()) return "number";
  return j.type_name();
}

// Every member of the published example is in the sandbox's answer with the same kind, all the
// way down (a list's first element against the answer's first), but for the paths in `absent_ok`
// (written with [] for list elements), which the sandbox may leave out.
void same_shape(const Json& example, const Json& answer, const std::string& path,
                const std::set<std::string>& absent_ok, std::vector<std::string>& problems) {
  if (kind(example) != kind(answer)) {
    problems.push_back(path + ": " + kind(example) + " published, " + kind(answer) + " answered");
    return;
  }
  if (example.is_object()) {
    for (const auto& [name, value] : example.items()) {
      const std::string at = path + "." + name;
      if (!answer.contains(name)) {
        if (!absent_ok.contains(at)) problems.push_back(at + ": missing");
        continue;
      }
      same_shape(value, answer[name], at, absent_ok, problems);
    }
  } else if (example.is_array() && !example.empty() && !answer.empty()) {
    same_shape(example[0], answer[0], path + "[]", absent_ok, problems);
  }
}

std::vector<std::string> shape_problems(const Json& example, const Json& answer,
                                        const std::set<std::string>& absent_ok = {}) {
  std::vector<std::string> problems;
  same_shape(example, answer, "$", absent_ok, problems);
  return problems;
}

class Atlassian : public SandboxTest {
 protected:
  void SetUp() override {
    today_before_ = local_today();
    SandboxTest::SetUp();
    token_ = atlassian_tokens()["access_token"];
  }
  Reply get(const std::string& target, const std::string& token = "") const {
    return atlassian.get(target, bearer(token.empty() ? token_ : token));
  }
  Reply post(const std::string& target, const Json& body, const std::string& token = "") const {
    return atlassian.post_json(target, body, bearer(token.empty() ? token_ : token));
  }
  std::vector<std::string> keys(const Json& reply) const {
    std::vector<std::string> out;
    for (const Json& issue : reply["issues"]) out.push_back(issue["key"]);
    return out;
  }
  static std::vector<std::string> first(std::vector<std::string> all, std::size_t n) {
    all.resize(std::min(all.size(), n));
    return all;
  }
  std::vector<std::string> ids(const Json& reply) const {
    std::vector<std::string> out;
    for (const Json& result : reply["results"]) out.push_back(result["content"]["id"]);
    return out;
  }
  std::string today_before_;
  std::string token_;
};

TEST_F(Atlassian, AccessibleResourcesListTheSitesTheControlPathLeavesInNoSetOrder) {
  const Reply reply = get("/oauth/token/accessible-resources");
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json sites = reply.json();
  ASSERT_EQ(sites.size(), 2u);
  std::map<std::string, Json> by_id;
  for (const Json& site : sites) by_id[site["id"]] = site;
  ASSERT_EQ(by_id.count(kNorthwind), 1u);
  ASSERT_EQ(by_id.count(kFabrikam), 1u);
  const Json& northwind = by_id[kNorthwind];
  EXPECT_EQ(northwind["name"], "Northwind");
  EXPECT_EQ(northwind["url"], atlassian.url("/sites/northwind"));
  // The granted scopes, less offline_access, which is no site's.
  EXPECT_EQ(northwind["scopes"].size(), 8u);
  EXPECT_EQ(northwind["scopes"][0], "read:jira-work");
  EXPECT_EQ(atlassian.get(northwind["avatarUrl"].get<std::string>().substr(atlassian.url().size()))
                .status,
            200);

  // Atlassian gives the list's order no meaning: both orders turn up (all 40 alike by chance:
  // one in 2^39).
  std::set<std::string> firsts;
  for (int i = 0; i < 40; ++i)
    firsts.insert(get("/oauth/token/accessible-resources").json()[0]["id"]);
  EXPECT_EQ(firsts, (std::set<std::string>{kNorthwind, kFabrikam}));

  // A site-less account: an empty list, and the site's API is out of reach.
  EXPECT_EQ(atlassian.control("sites", Json{{"ids", Json::array()}}),
            (Json{{"ids", Json::array()}}));
  EXPECT_EQ(get("/oauth/token/accessible-resources").json(), Json::array());
  const Reply unreachable = get(jira_search_path(kJql));
  EXPECT_EQ(unreachable.status, 404);
  EXPECT_EQ(unreachable.json(), (Json{{"errorMessage", "Site temporarily unavailable"}}));

  atlassian.control("sites", Json{{"ids", {kFabrikam}}});
  EXPECT_EQ(get("/oauth/token/accessible-resources").json()[0]["id"], kFabrikam);
  EXPECT_EQ(get(jira_search_path(kJql)).status, 404);
  EXPECT_EQ(atlassian.post_json("/_sandbox/sites", Json{{"ids", {"no-such-site"}}}).status, 400);
  atlassian.post("/_sandbox/reset", "", "application/json");
  EXPECT_EQ(get("/oauth/token/accessible-resources").json().size(), 2u);
  atlassian.control("sites", Json{{"ids", {kFabrikam}}});
  EXPECT_EQ(atlassian.del("/_sandbox/sites").json()["ids"].size(), 2u);
}

TEST_F(Atlassian, EachCallWantsItsScopeAndAValidTokenAndSite) {
  struct Call {
    const char* scope;
    std::function<Reply(const std::string& token, const std::string& cloud)> send;
    int ok;
  };
  const Call calls[] = {
      {"read:jira-work",
       [&](const std::string& t, const std::string& c) {
         return get(jira_search_path(kJql, "20", c), t);
       },
       200},
      {"write:jira-work",
       [&](const std::string& t, const std::string& c) {
         return post(jira_comment_path("NW-142", c),
                     Json{{"body", adf({{{"type", "text"}, {"text", "ok"}}})}}, t);
       },
       201},
      {"search:confluence",
       [&](const std::string& t, const std::string& c) {
         return get(confluence_search_path(kCql, "20", c), t);
       },
       200},
      {"write:comment:confluence",
       [&](const std::string& t, const std::string& c) {
         return post(footer_comments_path(c), footer_comment("98305", "<p>ok</p>"), t);
       },
       201},
  };
  const std::string all = kAtlassianScopes;
  for (const Call& call : calls) {
    SCOPED_TRACE(call.scope);
    // Every scope of the app's but this one.
    std::string others = all;
    others.erase(others.find(call.scope), std::string(call.scope).size());
    const Reply missing = call.send(atlassian_tokens(others)["access_token"], kNorthwind);
    EXPECT_EQ(missing.status, 401);
    EXPECT_EQ(missing.json(),
              (Json{{"code", 401}, {"message", "Unauthorized; scope does not match"}}));
    EXPECT_EQ(call.send(token_, kNorthwind).status, call.ok);
    EXPECT_EQ(call.send("not-a-token", kNorthwind).json(),
              (Json{{"code", 401}, {"message", "Unauthorized"}}));
    EXPECT_EQ(call.send(token_, "00000000-0000-0000-0000-000000000000").status, 404);
  }
}

TEST_F(Atlassian, JiraSearchFiltersOrdersAndPagesTheAppsQuery) {
  const Reply reply = get(jira_search_path(kJql, "50"));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json body = reply.json();
  // Done and someone else's issues are left out; the most recently updated comes first, and the
  // 46 open issues assigned to the user fill one page of 50.
  EXPECT_EQ(first(keys(body), 5),
            (std::vector<std::string>{"NW-142", "NW-151", "NW-158", "NW-163", "NW-170"}));
  EXPECT_EQ(body["issues"].size(), 46u);
  EXPECT_EQ(body["isLast"], true);
  EXPECT_FALSE(body.contains("nextPageToken"));

  std::map<std::string, Json> by_key;
  for (const Json& issue : body["issues"]) by_key[issue["key"]] = issue;
  const Json& overdue = by_key["NW-142"];
  std::set<std::string> fields;
  for (const auto& [name, _] : overdue["fields"].items()) fields.insert(name);
  EXPECT_EQ(fields, (std::set<std::string>{"summary", "description", "reporter", "duedate",
                                           "created", "updated", "status"}));
  EXPECT_EQ(overdue["id"], "10042");
  EXPECT_EQ(overdue["fields"]["reporter"]["displayName"], "Jonas Berg");
  EXPECT_EQ(overdue["fields"]["status"]["statusCategory"]["key"], "indeterminate");
  EXPECT_TRUE(std::regex_match(overdue["fields"]["created"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}\+0100)")));
  // The description is a document: a mention inside a paragraph, a list of paragraphs.
  const Json& doc = overdue["fields"]["description"];
  EXPECT_EQ(doc["type"], "doc");
  EXPECT_EQ(doc["content"][0]["content"][1]["type"], "mention");
  EXPECT_EQ(doc["content"][1]["type"], "bulletList");
  EXPECT_EQ(doc["content"][1]["content"][0]["content"][0]["type"], "paragraph");

  // Due dates count from the local day: two days ago, today, in three days, in twenty, none.
  const std::string today = by_key["NW-151"]["fields"]["duedate"];
  EXPECT_TRUE(today == today_before_ || today == local_today()) << today;
  EXPECT_EQ(by_key["NW-142"]["fields"]["duedate"], day_after(today, -2));
  EXPECT_EQ(by_key["NW-158"]["fields"]["duedate"], day_after(today, 3));
  EXPECT_EQ(by_key["NW-163"]["fields"]["duedate"], day_after(today, 20));
  EXPECT_TRUE(by_key["NW-170"]["fields"]["duedate"].is_null());
  EXPECT_TRUE(by_key["NW-170"]["fields"]["reporter"].is_null());
  EXPECT_TRUE(by_key["NW-170"]["fields"]["description"].is_null());

  // Order and page size are the query's; the next page follows the token, which belongs to its
  // query.
  const std::string by_created_jql =
      "assignee = currentUser() AND statusCategory != Done ORDER BY created DESC";
  EXPECT_EQ(first(keys(get(jira_search_path(by_created_jql)).json()), 5),
            (std::vector<std::string>{"NW-170", "NW-151", "NW-142", "NW-158", "NW-163"}));
  const Json page_one = get(jira_search_path(kJql, "2")).json();
  EXPECT_EQ(keys(page_one), (std::vector<std::string>{"NW-142", "NW-151"}));
  EXPECT_EQ(page_one["isLast"], false);
  const std::string token = page_one["nextPageToken"];
  EXPECT_EQ(keys(get(jira_search_path(kJql, "2") + "&nextPageToken=" + token).json()),
            (std::vector<std::string>{"NW-158", "NW-163"}));
  EXPECT_EQ(get(jira_search_path(by_created_jql, "2") + "&nextPageToken=" + token).status, 400);

  // Pages of 20 until the last: every issue once, the least recently touched (often overdue) at
  // the end.
  std::vector<std::string> walked;
  std::string next;
  int pages = 0;
  for (; pages < 10; ++pages) {
    const Json page =
        get(jira_search_path(kJql, "20") + (next.empty() ? "" : "&nextPageToken=" + next)).json();
    for (const std::string& key : keys(page)) walked.push_back(key);
    if (page["isLast"] == true) {
      EXPECT_FALSE(page.contains("nextPageToken"));
      break;
    }
    next = page["nextPageToken"];
  }
  EXPECT_EQ(pages, 2);
  EXPECT_EQ(walked.size(), 46u);
  EXPECT_EQ(std::set<std::string>(walked.begin(), walked.end()).size(), 46u);
  // The least recently touched, overdue, comes last.
  EXPECT_EQ(walked.back(), "NW-99");

  EXPECT_EQ(keys(get(jira_search_path("statusCategory = Done")).json()),
            (std::vector<std::string>{"NW-120"}));
  EXPECT_EQ(keys(get(jira_search_path("assignee != currentUser()")).json()),
            (std::vector<std::string>{"NW-175"}));
  EXPECT_EQ(keys(get(jira_search_path(kJql, "20", kFabrikam)).json()),
            (std::vector<std::string>{"FP-12", "FP-14"}));

  for (const char* bad : {"", "project = NW", "assignee = currentUser() OR statusCategory = Done",
                          "assignee = someoneElse()", "statusCategory != Finished",
                          "assignee = currentUser() ORDER BY rank", "assignee currentUser()"}) {
    SCOPED_TRACE(bad);
    const Reply refused = get(jira_search_path(bad));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["errorMessages"].size(), 1u);
    EXPECT_EQ(refused.json()["errors"], Json::object());
  }
}

TEST_F(Atlassian, ConfluenceSearchAnswersInItsShapeWithLinksThatOpen) {
  const Reply reply = get(confluence_search_path(kCql));
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json body = reply.json();
  // Newest change first; the page and the comment that do not mention the user are left out.
  EXPECT_EQ(ids(body), (std::vector<std::string>{"98401", "98305", "98321", "98356", "98500"}));
  EXPECT_EQ(body["size"], 5);
  EXPECT_EQ(body["start"], 0);
  EXPECT_EQ(body["limit"], 20);
  EXPECT_EQ(body["cqlQuery"], kCql);
  const std::string base = body["_links"]["base"];
  EXPECT_EQ(base, atlassian.url("/sites/northwind/wiki"));
  EXPECT_EQ(body["_links"]["context"], "/wiki");

  const Json& comment = body["results"][0];
  EXPECT_EQ(comment["content"]["type"], "comment");
  EXPECT_EQ(comment["content"]["container"]["id"], "98305");
  EXPECT_EQ(comment["content"]["container"]["type"], "page");
  EXPECT_EQ(comment["content"]["container"]["title"], "Q3 launch plan");
  EXPECT_EQ(comment["content"]["history"]["createdBy"]["displayName"], "Daniel Osei");
  EXPECT_TRUE(std::regex_match(comment["content"]["history"]["createdDate"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z)")));
  EXPECT_TRUE(comment["excerpt"].get<std::string>().starts_with("@@@hl@@@Maya Okafor@@@endhl@@@"));
  EXPECT_FALSE(comment["content"]["_expandable"].contains("history"));
  EXPECT_EQ(body["results"][1]["content"]["container"]["key"], "PROD");  // a page's is its space
  // Every result has an excerpt, empty when there is nothing to show; the service escapes it.
  EXPECT_EQ(body["results"][3]["excerpt"], "");
  EXPECT_EQ(body["results"][2]["excerpt"],
            "Actions: @@@hl@@@Maya Okafor@@@endhl@@@ to decide whether the first-run prompt asks "
            "for a name &lt;before&gt; the first sync.");
  EXPECT_EQ(body["results"][2]["title"], "Design critique: onboarding &amp; tray menu");
  EXPECT_EQ(body["results"][2]["content"]["title"], "Design critique: onboarding & tray menu");
  EXPECT_EQ(body["results"][4]["content"]["type"], "blogpost");
  EXPECT_EQ(body["results"][1]["resultGlobalContainer"]["displayUrl"], "/spaces/PROD");

  // base + webui opens the page, the comment marked; escaped.
  for (const Json& result : body["results"]) {
    std::string link = base + result["content"]["_links"]["webui"].get<std::string>();
    link = link.substr(0, link.find('#'));
    const Reply page = atlassian.get(link.substr(atlassian.url().size()));
    EXPECT_EQ(page.status, 200) << link;
    EXPECT_EQ(page.body.find("<before>"), std::string::npos);
  }
  EXPECT_NE(
      atlassian.get("/sites/northwind/wiki/spaces/PROD/pages/98321/x").body.find("&lt;before&gt;"),
      std::string::npos);

  // `_links.next` goes on from the wiki's context with a cursor of the same query, keeping the
  // page size and expansions, until the last page, which has none.
  std::vector<std::string> walked;
  std::string target = confluence_search_path(kCql, "2");
  const std::string wiki = "/ex/confluence/" + std::string(kNorthwind) + "/wiki";
  for (int pages = 0; pages < 5 && !target.empty(); ++pages) {
    const Json page = get(target).json();
    EXPECT_EQ(page["totalSize"], 5);
    EXPECT_EQ(page["start"], 2 * pages);
    for (const Json& result : page["results"]) {
      walked.push_back(result["content"]["id"]);
      EXPECT_TRUE(result["content"].contains("history"));
    }
    target =
        page["_links"].contains("next") ? wiki + page["_links"]["next"].get<std::string>() : "";
    if (!target.empty()) {
      EXPECT_NE(target.find("&cursor="), std::string::npos);
    }
  }
  EXPECT_EQ(walked, ids(body));
  const std::string cursor_of_other_query =
      confluence_search_path("mention = currentUser() ORDER BY created DESC", "2") + "&cursor=" +
      query_of(get(confluence_search_path(kCql, "2")).json()["_links"]["next"])["cursor"];
  EXPECT_EQ(get(cursor_of_other_query).status, 400);
  EXPECT_EQ(get(confluence_search_path(kCql) + "&excerpt=highlight_unescaped")
                .json()["results"][2]["excerpt"],
            "Actions: @@@hl@@@Maya Okafor@@@endhl@@@ to decide whether the first-run prompt asks "
            "for a name <before> the first sync.");
  EXPECT_EQ(ids(get(confluence_search_path(
                        "mention = currentUser() AND type in (page, comment) ORDER BY created ASC"))
                    .json()),
            (std::vector<std::string>{"98305", "98356", "98321", "98401"}));

  for (const char* bad : {"", "text ~ \"launch\"", "mention = currentUser() OR type = page",
                          "mention = currentUser() ORDER BY popularity", "type = whiteboard"}) {
    SCOPED_TRACE(bad);
    const Reply refused = get(confluence_search_path(bad));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.json()["statusCode"], 400);
    EXPECT_TRUE(refused.json()["message"].get<std::string>().starts_with(
        "com.atlassian.confluence.api.service.exceptions.BadRequestException: "));
  }
}

TEST_F(Atlassian, CommentsLandOnTheirIssueOrPageAndShowInItems) {
  const Json text = Json::parse(R"([{"type": "text", "text": "On it <today>"},
      {"type": "hardBreak"}, {"type": "text", "text": "second line", "marks": [{"type": "strong"}]}])");
  const Reply jira = post(jira_comment_path("10042"), Json{{"body", adf(text)}});
  ASSERT_EQ(jira.status, 201) << jira.body;
  EXPECT_EQ(jira.json()["author"]["displayName"], "Maya Okafor");
  EXPECT_EQ(jira.json()["body"], adf(text));
  EXPECT_EQ(post(jira_comment_path("nw-151"),
                 Json{{"body", adf({{{"type", "text"}, {"text", "by key"}}})}})
                .status,
            201);

  // v1 content creation is gone, as on the sites, and makes nothing.
  const Reply v1 = post(confluence_content_path(), confluence_comment("98305", "<p>old</p>"));
  EXPECT_EQ(v1.status, 410);
  EXPECT_EQ(v1.json()["statusCode"], 410);
  EXPECT_EQ(v1.json()["message"],
            "com.atlassian.confluence.api.service.exceptions.GoneException: This deprecated "
            "endpoint has been removed.");

  const Reply on_page =
      post(footer_comments_path(), footer_comment("98305", "<p>Yes &amp; no<br />later</p>"));
  ASSERT_EQ(on_page.status, 201) << on_page.body;
  const Json made = on_page.json();
  EXPECT_EQ(made["pageId"], "98305");
  EXPECT_EQ(made["status"], "current");
  EXPECT_FALSE(made.contains("parentCommentId"));
  EXPECT_EQ(made["version"]["number"], 1);
  EXPECT_EQ(made["version"]["authorId"], "5f1a2b3c4d5e6f7a8b9c0d1e");
  EXPECT_EQ(made["body"]["storage"],
            (Json{{"representation", "storage"}, {"value", "<p>Yes &amp; no<br />later</p>"}}));
  EXPECT_EQ(made["_links"]["base"], atlassian.url("/sites/northwind/wiki"));
  EXPECT_EQ(on_page.header("Location"),
            atlassian.url(footer_comments_path() + "/" + made["id"].get<std::string>()));
  // Its webui link opens the page with the comment marked.
  const Reply shown =
      atlassian.get("/sites/northwind/wiki" + made["_links"]["webui"].get<std::string>());
  EXPECT_EQ(shown.status, 200);
  EXPECT_NE(shown.body.find("Yes &amp; no"), std::string::npos);
  // A reply names only the comment it answers; it lands on that comment's page.
  const Reply reply = post(footer_comments_path(), footer_comment("", "<p>agreed</p>", "98401"));
  ASSERT_EQ(reply.status, 201) << reply.body;
  EXPECT_EQ(reply.json()["parentCommentId"], "98401");
  EXPECT_EQ(reply.json()["pageId"], "98305");

  const Json items = atlassian.control("items");
  ASSERT_EQ(items["jiraComments"].size(), 2u);
  EXPECT_EQ(items["jiraComments"][0]["issueKey"], "NW-142");
  EXPECT_EQ(items["jiraComments"][0]["text"], "On it <today>\nsecond line");
  EXPECT_EQ(items["jiraComments"][1]["issueKey"], "NW-151");
  ASSERT_EQ(items["confluenceComments"].size(), 2u);
  EXPECT_EQ(items["confluenceComments"][0]["pageId"], "98305");
  EXPECT_TRUE(items["confluenceComments"][0]["parentCommentId"].is_null());
  EXPECT_EQ(items["confluenceComments"][0]["storage"], "<p>Yes &amp; no<br />later</p>");
  EXPECT_EQ(items["confluenceComments"][1]["parentCommentId"], "98401");
  // The issue's page shows the comment as text.
  EXPECT_NE(atlassian.get("/sites/northwind/browse/NW-142")
                .body.find("On it &lt;today&gt;<br>second line"),
            std::string::npos);

  struct Case {
    const char* name;
    Reply reply;
    int status;
  };
  const Case cases[] = {
      {"empty document", post(jira_comment_path("10042"), Json{{"body", adf(Json::array())}}), 400},
      {"empty text node",
       post(jira_comment_path("10042"), Json{{"body", adf({{{"type", "text"}, {"text", ""}}})}}),
       400},
      {"not a document", post(jira_comment_path("10042"), Json{{"body", "plain text"}}), 400},
      {"a heading",
       post(jira_comment_path("10042"), Json::parse(R"({"body": {"type": "doc", "version": 1,
            "content": [{"type": "heading", "content": [{"type": "text", "text": "x"}]}]}})")),
       400},
      {"unknown issue",
       post(jira_comment_path("NW-999"), Json{{"body", adf({{{"type", "text"}, {"text", "x"}}})}}),
       404},
      {"unescaped storage",
       post(footer_comments_path(), footer_comment("98305", "<p>a < b & c</p>")), 400},
      {"page and parent both",
       post(footer_comments_path(),
            [] {
              Json both = footer_comment("98305", "<p>x</p>");
              both["parentCommentId"] = "98401";
              return both;
            }()),
       400},
      {"wiki markup",
       post(footer_comments_path(),
            Json{{"pageId", "98305"}, {"body", {{"representation", "wiki"}, {"value", "*x*"}}}}),
       400},
      {"unknown page", post(footer_comments_path(), footer_comment("1", "<p>x</p>")), 404},
      {"a blog post as a page", post(footer_comments_path(), footer_comment("98500", "<p>x</p>")),
       404},
      {"unknown comment", post(footer_comments_path(), footer_comment("", "<p>x</p>", "98305")),
       404},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reply.status, c.status) << c.reply.body;
    const Json error = c.reply.json();
    EXPECT_TRUE(error.contains("errorMessages") ||
                (error.contains("errors") && error["errors"][0]["status"] == c.status))
        << error;
  }
  EXPECT_EQ(atlassian.control("items")["jiraComments"].size(), 2u);
  EXPECT_EQ(atlassian.control("items")["confluenceComments"].size(), 2u);
}

TEST_F(Atlassian, ArrivingItemsAreFoundFirstOnceTheJiraIndexHasThem) {
  const Json issue = atlassian.control("items", Json{{"summary", "Arrived just now"},
                                                     {"duedate", "2031-02-03"},
                                                     {"description", "Please look"}});
  EXPECT_EQ(issue["key"], "NW-176");
  EXPECT_EQ(issue["fields"]["assignee"]["displayName"], "Maya Okafor");
  // search/jql is eventually consistent: the site's first search after the issue arrived misses
  // it, and the next one finds it.
  EXPECT_EQ(keys(get(jira_search_path(kJql, "100")).json()).size(), 46u);
  const Json found = get(jira_search_path(kJql)).json()["issues"][0];
  EXPECT_EQ(found["key"], "NW-176");
  EXPECT_EQ(found["fields"]["duedate"], "2031-02-03");
  EXPECT_EQ(found["fields"]["description"]["content"][0]["content"][0]["text"], "Please look");
  // Naming a new issue in reconcileIssues finds it at once (the documented read-after-write).
  const Json next = atlassian.control("items", Json{{"summary", "And another"}});
  const Reply reconciled =
      get(jira_search_path(kJql) + "&reconcileIssues=" + next["id"].get<std::string>() + ",10042");
  ASSERT_EQ(reconciled.status, 200) << reconciled.body;
  EXPECT_EQ(reconciled.json()["issues"][0]["key"], "NW-177");
  EXPECT_EQ(get(jira_search_path(kJql) + "&reconcileIssues=NW-1").status, 400);

  const Json page = atlassian.control(
      "items", Json{{"title", "Fresh page"}, {"text", "Maya Okafor, can you check the numbers?"}});
  const Json first = get(confluence_search_path(kCql)).json()["results"][0];
  EXPECT_EQ(first["content"]["id"], page["content"]["id"]);
  EXPECT_EQ(first["excerpt"], "@@@hl@@@Maya Okafor@@@endhl@@@, can you check the numbers?");
  EXPECT_EQ(first["content"]["history"]["createdBy"]["displayName"], "Leila Haddad");

  for (const Json& bad :
       {Json{{"summary", 5}}, Json{{"summary", "x"}, {"duedate", "tomorrow"}}, Json{{"title", "x"}},
        Json{{"nothing", true}}, Json{{"summary", "x"}, {"site", "nowhere"}}}) {
    EXPECT_EQ(atlassian.post_json("/_sandbox/items", bad).status, 400) << bad;
  }
}

TEST_F(Atlassian, AnswersHaveThePublishedExamplesShapes) {
  using Problems = std::vector<std::string>;
  EXPECT_EQ(shape_problems(published_example("accessible-resources"),
                           get("/oauth/token/accessible-resources").json()),
            Problems{});

  // One issue a page, so that the page has a next one, with the fields the example shows. The
  // search holds no comments of an issue: those are the comment call's.
  const Json jira = get("/ex/jira/" + std::string(kNorthwind) + "/rest/api/3/search/jql" +
                        app_query({{"jql", kJql},
                                   {"maxResults", "1"},
                                   {"fields",
                                    "summary,description,duedate,created,updated,"
                                    "comment,project"}}))
                        .json();
  EXPECT_EQ(
      shape_problems(published_example("jira-search-jql"), jira, {"$.issues[].fields.comment"}),
      Problems{});
  EXPECT_EQ(shape_problems(published_example("jira-comment-created"),
                           post(jira_comment_path("NW-142"),
                                Json{{"body", adf({{{"type", "text"}, {"text", "ok"}}})}})
                               .json()),
            Problems{});

  // A page first, whose container is its space, as in the example.
  const Json confluence =
      get(confluence_search_path(
              "mention = currentUser() AND type = page ORDER BY lastmodified DESC", "1"))
          .json();
  EXPECT_EQ(shape_problems(published_example("confluence-search"), confluence), Problems{});

  std::string others = kAtlassianScopes;
  others.erase(others.find("read:jira-work"), std::string("read:jira-work").size());
  const Reply refused = get(jira_search_path(kJql), atlassian_tokens(others)["access_token"]);
  EXPECT_EQ(refused.status, 401);
  EXPECT_EQ(refused.json(), published_example("gateway-unauthorized"));
}

TEST_F(Atlassian, AThrottledCallAnswers429WithRetryAfter) {
  const Json limited = published_example("rate-limited");
  const std::string path = "/ex/jira/" + std::string(kNorthwind) + "/rest/api/3/search/jql";
  atlassian.control("faults", Json{{"path", path},
                                   {"status", limited["status"]},
                                   {"headers", limited["headers"]},
                                   {"body", ""},
                                   {"once", true}});
  const Reply throttled = get(jira_search_path(kJql));
  EXPECT_EQ(throttled.status, 429);
  EXPECT_EQ(throttled.header("Retry-After"), "30");
  EXPECT_EQ(throttled.header("X-RateLimit-Reset"), limited["headers"]["X-RateLimit-Reset"]);
  EXPECT_EQ(get(jira_search_path(kJql)).status, 200);
}

TEST_F(Atlassian, AnAppsHourlyPointsQuotaIsSharedByItsUsersAndSitesPerProduct) {
  EXPECT_EQ(atlassian.control("limits"),
            (Json{{"confluence", {{"points", 65000}, {"windowSeconds", 3600}}},
                  {"jira", {{"points", 65000}, {"windowSeconds", 3600}}},
                  {"refreshTokenReuse", {{"leewaySeconds", 600}}}}));
  EXPECT_EQ(atlassian.control("limits", Json{{"jira", {{"points", 25}}}})["jira"]["points"], 25);

  // A read costs 1 and 1 per issue it returns, a write 1; another sign-in of the same app and
  // another site draw on the same quota.
  const Reply twenty = get(jira_search_path(kJql, "20"));
  ASSERT_EQ(twenty.status, 200);
  EXPECT_EQ(twenty.header("X-RateLimit-NearLimit"), "true");  // 4 of 25 left
  const std::string other_user = atlassian_tokens()["access_token"];
  EXPECT_EQ(post(jira_comment_path("FP-12", kFabrikam),
                 Json{{"body", adf({{{"type", "text"}, {"text", "ok"}}})}}, other_user)
                .status,
            201);
  EXPECT_EQ(get(jira_search_path(kJql, "20", kFabrikam), other_user).status, 200);  // 2 issues
  const Reply over = get(jira_search_path(kJql, "1"));
  ASSERT_EQ(over.status, 429) << over.body;
  const int retry = std::stoi(over.header("Retry-After"));
  EXPECT_GE(retry, 1);
  EXPECT_LE(retry, 3600);
  EXPECT_EQ(over.header("RateLimit-Reason"), "jira-quota-global-based");
  EXPECT_EQ(over.header("X-RateLimit-Limit"), "25");
  EXPECT_EQ(over.header("X-RateLimit-Remaining"), "0");
  EXPECT_TRUE(std::regex_match(over.header("X-RateLimit-Reset"),
                               std::regex(R"(\d{4}-\d\d-\d\dT\d\d:\d\dZ)")))
      << over.header("X-RateLimit-Reset");
  EXPECT_EQ(over.json()["code"], 429);

  // Confluence counts its own quota, and another app its own.
  EXPECT_EQ(get(confluence_search_path(kCql)).status, 200);
  EXPECT_EQ(get(jira_search_path(kJql), atlassian_tokens_2()["access_token"]).status, 200);

  EXPECT_EQ(atlassian.post_json("/_sandbox/limits", Json{{"jira", {{"points", -1}}}}).status, 400);
  EXPECT_EQ(atlassian.post_json("/_sandbox/limits", Json{{"bitbucket", {{"points", 1}}}}).status,
            400);
  atlassian.post("/_sandbox/reset", "", "application/json");
  EXPECT_EQ(atlassian.control("limits")["jira"]["points"], 65000);
  EXPECT_EQ(get(jira_search_path(kJql)).status, 200);
}

}  // namespace
}  // namespace pellora::sandbox::test
