// Slack's Web API methods as the app calls them: the search for mentions, user lookups, posting a
// reply into a thread, and the CORS answers the page's own fetch needs.
#include <regex>
#include <set>

#include "sandbox_fixture.hpp"

namespace pellora::sandbox::test {
namespace {

const std::string kMention = std::string("<@") + kSignedInSlackUser + ">";

class Slack : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    token_ = slack_token();
  }
  Json search(const std::string& query, const std::string& extra = "&sort=timestamp&count=20") {
    return slack.get("/api/search.messages?query=" + encode(query) + extra, bearer(token_)).json();
  }
  std::string token_;
};

TEST_F(Slack, SearchFindsTheMentionsNewestFirstAndHonoursCount) {
  const Json reply = search(kMention);
  ASSERT_EQ(reply["ok"], true) << reply;
  EXPECT_EQ(reply["query"], kMention);
  const Json& matches = reply["messages"]["matches"];
  // Thirteen messages mention the user; the one the user wrote and those naming others do not.
  EXPECT_EQ(reply["messages"]["total"], 13);
  ASSERT_EQ(matches.size(), 13u);
  const std::regex ts(R"(\d{10}\.\d{6})");
  const std::regex permalink(
      R"(http://127\.0\.0\.1:\d+/archives/(C[A-Z0-9]+)/p(\d{16})(\?thread_ts=(\d{10}\.\d{6})&cid=C[A-Z0-9]+)?)");
  std::set<std::string> seen;
  std::size_t in_threads = 0;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const Json& m = matches[i];
    SCOPED_TRACE(m.dump());
    const std::string text = m["text"];
    EXPECT_NE(text.find(kMention), std::string::npos);
    EXPECT_NE(m["user"], kSignedInSlackUser);
    EXPECT_TRUE(std::regex_match(m["ts"].get<std::string>(), ts));
    if (i > 0) {
      EXPECT_GT(matches[i - 1]["ts"].get<std::string>(), m["ts"].get<std::string>());
    }
    EXPECT_TRUE(seen.insert(m["ts"]).second);
    std::smatch link;
    const std::string url = m["permalink"];
    ASSERT_TRUE(std::regex_match(url, link, permalink));
    EXPECT_EQ(link[1], m["channel"]["id"]);
    std::string digits = m["ts"];
    digits.erase(10, 1);
    EXPECT_EQ(link[2], digits);
    EXPECT_TRUE(m["channel"]["name"].is_string() && m["username"].is_string());
    EXPECT_EQ(m["type"], "message");
    EXPECT_TRUE(m["blocks"].is_array());
    if (m.contains("thread_ts")) {
      ++in_threads;
      // A reply's permalink names its thread; the thread's first message has none.
      if (m["thread_ts"] != m["ts"]) {
        EXPECT_EQ(link[4], m["thread_ts"]);
      }
    }
  }
  EXPECT_GE(in_threads, 3u);

  const Json page = search(kMention, "&sort=timestamp&count=5&page=3");
  EXPECT_EQ(page["messages"]["matches"].size(), 3u);
  EXPECT_EQ(page["messages"]["paging"],
            (Json{{"count", 5}, {"total", 13}, {"page", 3}, {"pages", 3}}));
  EXPECT_EQ(page["messages"]["matches"][0]["ts"], matches[10]["ts"]);

  // The query is the filter: a label mention "<@U…|name>" is not a plain mention of that user.
  const Json leila = search("<@U05BWQ3X7PL>");
  ASSERT_EQ(leila["messages"]["matches"].size(), 1u);
  EXPECT_NE(leila["messages"]["matches"][0]["text"].get<std::string>().find(kMention),
            std::string::npos);
  EXPECT_EQ(search("no such words anywhere")["messages"]["total"], 0);
}

TEST_F(Slack, UsersInfoGivesProfilesAndRefusesUnknownIds) {
  struct Case {
    const char* user;
    Json display_name;
    Json real_name;
  };
  const Case cases[] = {
      {"U05A1TLB3HC", "Tomek", "Tomasz Lis"},
      {"U04DNR7XK1P", "", "Dana Reyes"},
      {"U01KTF9C5RD", "Olu", "Olúwasẹ̀un Adéyẹmí"},
  };
  for (const Case& c : cases) {
    const Json reply =
        slack.get(std::string("/api/users.info?user=") + c.user, bearer(token_)).json();
    ASSERT_EQ(reply["ok"], true) << reply;
    EXPECT_EQ(reply["user"]["id"], c.user);
    EXPECT_EQ(reply["user"]["profile"]["display_name"], c.display_name);
    EXPECT_EQ(reply["user"]["real_name"], c.real_name);
    EXPECT_EQ(reply["user"]["profile"]["real_name"], c.real_name);
    EXPECT_TRUE(reply["user"]["name"].is_string());
  }
  EXPECT_EQ(slack.get("/api/users.info?user=U0NOSUCH", bearer(token_)).json(),
            (Json{{"ok", false}, {"error", "user_not_found"}}));
}

TEST_F(Slack, PostMessageLandsInTheThreadAndLaterSearches) {
  const Json parent = search(kMention)["messages"]["matches"][0];
  const std::string thread = parent.value("thread_ts", parent["ts"].get<std::string>());
  const Json body{{"channel", parent["channel"]["id"]},
                  {"text", "Signed off. " + kMention + " reminder for tomorrow"},
                  {"thread_ts", thread}};
  const Json posted = slack.post_json("/api/chat.postMessage", body, bearer(token_)).json();
  ASSERT_EQ(posted["ok"], true) << posted;
  EXPECT_EQ(posted["channel"], parent["channel"]["id"]);
  EXPECT_EQ(posted["message"]["thread_ts"], thread);
  EXPECT_EQ(posted["message"]["text"], body["text"]);
  EXPECT_EQ(posted["message"]["ts"], posted["ts"]);
  EXPECT_GT(posted["ts"].get<std::string>(), parent["ts"].get<std::string>());

  const Json newest = search(kMention)["messages"]["matches"][0];
  EXPECT_EQ(newest["ts"], posted["ts"]);
  EXPECT_EQ(newest["thread_ts"], thread);

  // The permalink opens a page of the thread, the message's text as text.
  const std::string link = newest["permalink"];
  const Reply page = slack.get(link.substr(link.find("/archives/")));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("Signed off. &lt;@" + std::string(kSignedInSlackUser) + "&gt;"),
            std::string::npos);

  struct Case {
    Json body;
    const char* error;
  };
  const Case refusals[] = {
      {Json{{"channel", "C0NOSUCH"}, {"text", "hi"}}, "channel_not_found"},
      {Json{{"channel", parent["channel"]["id"]}}, "no_text"},
      {Json{{"channel", parent["channel"]["id"]}, {"text", ""}}, "no_text"},
  };
  for (const Case& c : refusals) {
    EXPECT_EQ(slack.post_json("/api/chat.postMessage", c.body, bearer(token_)).json(),
              (Json{{"ok", false}, {"error", c.error}}));
  }
}

TEST_F(Slack, WebApiAnswersCarryCorsForThePagesFetch) {
  const httplib::Headers origin{{"Origin", "pellora://localhost"}};
  const Reply preflight =
      slack.options("/api/oauth.v2.access", {{"Origin", "pellora://localhost"},
                                             {"Access-Control-Request-Method", "POST"},
                                             {"Access-Control-Request-Headers", "content-type"}});
  EXPECT_EQ(preflight.status, 204);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Origin"), "*");
  EXPECT_NE(preflight.header("Access-Control-Allow-Methods").find("POST"), std::string::npos);
  EXPECT_EQ(preflight.header("Access-Control-Allow-Headers"), "content-type");

  const Reply exchange = slack.post_form("/api/oauth.v2.access", {{"client_id", "wrong"}}, origin);
  EXPECT_EQ(exchange.status, 200);
  EXPECT_EQ(exchange.header("Access-Control-Allow-Origin"), "*");
  EXPECT_EQ(exchange.json()["error"], "invalid_client_id");
  EXPECT_EQ(slack.get("/api/no.such.method", origin).json()["error"], "unknown_method");
}

}  // namespace
}  // namespace pellora::sandbox::test
