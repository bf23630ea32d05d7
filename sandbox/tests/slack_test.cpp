// Slack's Web API methods as the app calls them: the search for mentions and its pages, user
// lookups, posting a reply into a thread, rotating tokens, the CORS answers the page's own fetch
// needs, and every answer held against Slack's published examples.
#include <algorithm>
#include <map>
#include <regex>
#include <set>

#include "sandbox_fixture.hpp"
#include "shape_check.hpp"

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

// The thread a permalink names in its query ("…?thread_ts=<parent ts>&cid=<channel>"), or "".
std::string thread_of(const Json& match) {
  return query_of(match["permalink"].get<std::string>())["thread_ts"];
}

TEST_F(Slack, SearchPagesThroughEveryMentionNewestFirst) {
  const Json first = search(kMention, "&sort=timestamp&count=100");
  ASSERT_EQ(first["ok"], true) << first;
  EXPECT_EQ(first["query"], kMention);
  const int total = first["messages"]["total"];
  // More than one page of Slack's largest count, so a client must page.
  ASSERT_GT(total, 100);
  EXPECT_EQ(first["messages"]["paging"],
            (Json{{"count", 100}, {"total", total}, {"page", 1}, {"pages", 2}}));
  EXPECT_EQ(first["messages"]["pagination"], (Json{{"total_count", total},
                                                   {"page", 1},
                                                   {"per_page", 100},
                                                   {"page_count", 2},
                                                   {"first", 1},
                                                   {"last", 100}}));
  Json matches = first["messages"]["matches"];
  const Json second = search(kMention, "&sort=timestamp&count=100&page=2");
  EXPECT_EQ(second["messages"]["pagination"]["first"], 101);
  EXPECT_EQ(second["messages"]["pagination"]["last"], total);
  for (const Json& m : second["messages"]["matches"]) matches.push_back(m);
  ASSERT_EQ(matches.size(), static_cast<std::size_t>(total));
  // A count above Slack's maximum is read as the maximum.
  EXPECT_EQ(search(kMention, "&sort=timestamp&count=500")["messages"]["paging"]["count"], 100);

  const std::regex ts(R"(\d{10}\.\d{6})");
  const std::regex permalink(
      R"(http://127\.0\.0\.1:\d+/archives/(C[A-Z0-9]+)/p(\d{16})(\?thread_ts=(\d{10}\.\d{6})&cid=(C[A-Z0-9]+))?)");
  std::set<std::pair<std::string, std::string>> seen;
  std::map<std::string, std::set<std::string>> channels_by_ts;
  std::size_t in_threads = 0;
  for (std::size_t i = 0; i < matches.size(); ++i) {
    const Json& m = matches[i];
    SCOPED_TRACE(m.dump());
    EXPECT_NE(m["text"].get<std::string>().find(kMention), std::string::npos);
    EXPECT_NE(m["user"], kSignedInSlackUser);
    EXPECT_TRUE(std::regex_match(m["ts"].get<std::string>(), ts));
    if (i > 0) {
      EXPECT_GE(matches[i - 1]["ts"].get<std::string>(), m["ts"].get<std::string>());
    }
    // Slack's matches carry no thread_ts: the thread is only in the permalink.
    EXPECT_FALSE(m.contains("thread_ts"));
    const std::string channel = m["channel"]["id"];
    EXPECT_TRUE(seen.insert({channel, m["ts"]}).second);
    channels_by_ts[m["ts"]].insert(channel);
    std::smatch link;
    const std::string url = m["permalink"];
    ASSERT_TRUE(std::regex_match(url, link, permalink));
    EXPECT_EQ(link[1], channel);
    std::string digits = m["ts"];
    digits.erase(10, 1);
    EXPECT_EQ(link[2], digits);
    if (link[3].matched) {
      ++in_threads;
      EXPECT_LT(link[4].str(), m["ts"].get<std::string>());
      EXPECT_EQ(link[5], channel);
    }
  }
  EXPECT_GE(in_threads, 5u);
  // Two channels hold a message with the same ts.
  EXPECT_TRUE(std::any_of(channels_by_ts.begin(), channels_by_ts.end(),
                          [](const auto& entry) { return entry.second.size() > 1; }));

  const Json page = search(kMention, "&sort=timestamp&count=5&page=3");
  EXPECT_EQ(page["messages"]["matches"].size(), 5u);
  EXPECT_EQ(page["messages"]["matches"][0]["ts"], matches[10]["ts"]);
  EXPECT_EQ(search(kMention, "&sort=timestamp&count=100&page=3")["messages"]["matches"],
            Json::array());

  // The query is the filter: a label mention "<@U…|name>" is not a plain mention of that user.
  const Json leila = search("<@U05BWQ3X7PL>", "&count=100");
  ASSERT_FALSE(leila["messages"]["matches"].empty());
  for (const Json& m : leila["messages"]["matches"]) {
    EXPECT_EQ(m["text"].get<std::string>().find("<@U05BWQ3X7PL|"), std::string::npos);
  }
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
  const std::string named = thread_of(parent);
  const std::string thread = named.empty() ? parent["ts"].get<std::string>() : named;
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
  EXPECT_EQ(thread_of(newest), thread);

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

// The app's refresh grant: a public client, so no secret.
Json refresh(const Peer& slack, const std::string& refresh_token) {
  return slack
      .post_form("/api/oauth.v2.access", {{"client_id", kSlackClient},
                                          {"grant_type", "refresh_token"},
                                          {"refresh_token", refresh_token}})
      .json();
}

TEST_F(Slack, WithRotationTokensExpireAndEachRefreshTokenRenewsOnce) {
  // Without rotation the token lasts and comes alone.
  EXPECT_FALSE(
      slack_exchange(code_from(slack, slack_authorize()))["authed_user"].contains("refresh_token"));

  EXPECT_EQ(slack.control("tokens", Json{{"rotation", true}}),
            (Json{{"rotation", true}, {"expiresIn", 43200}}));
  const Json granted = slack_exchange(code_from(slack, slack_authorize()));
  ASSERT_EQ(granted["ok"], true) << granted;
  const Json& user = granted["authed_user"];
  EXPECT_TRUE(user["access_token"].get<std::string>().starts_with("xoxe.xoxp-1-"));
  EXPECT_TRUE(user["refresh_token"].get<std::string>().starts_with("xoxe-1-"));
  EXPECT_EQ(user["expires_in"], 43200);
  EXPECT_EQ(
      slack.get("/api/users.info?user=U05A1TLB3HC", bearer(user["access_token"])).json()["ok"],
      true);

  const Json renewed = refresh(slack, user["refresh_token"]);
  ASSERT_EQ(renewed["ok"], true) << renewed;
  EXPECT_EQ(renewed["token_type"], "user");
  EXPECT_EQ(renewed["expires_in"], 43200);
  EXPECT_NE(renewed["refresh_token"], user["refresh_token"]);
  EXPECT_EQ(
      slack.get("/api/users.info?user=U05A1TLB3HC", bearer(renewed["access_token"])).json()["ok"],
      true);

  struct Case {
    const char* name;
    std::map<std::string, std::string> form;
    const char* error;
  };
  const Case refusals[] = {
      {"a used refresh token",
       {{"client_id", kSlackClient},
        {"grant_type", "refresh_token"},
        {"refresh_token", user["refresh_token"]}},
       "invalid_refresh_token"},
      {"a forged refresh token",
       {{"client_id", kSlackClient},
        {"grant_type", "refresh_token"},
        {"refresh_token", "xoxe-1-123456789012-99999999999-0123456789abcdef0123456789abcdef"}},
       "invalid_refresh_token"},
      {"another client",
       {{"client_id", "1.2"},
        {"grant_type", "refresh_token"},
        {"refresh_token", renewed["refresh_token"]}},
       "invalid_client_id"},
      {"an unknown grant",
       {{"client_id", kSlackClient}, {"grant_type", "password"}},
       "invalid_grant_type"},
  };
  for (const Case& c : refusals) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(slack.post_form("/api/oauth.v2.access", c.form).json(),
              (Json{{"ok", false}, {"error", c.error}}));
  }
}

TEST_F(Slack, AnExpiredTokenIsRefusedAsExpiredAndItsRefreshTokenStillRenews) {
  slack.control("tokens", Json{{"rotation", true}, {"expiresIn", 0}});
  const Json user = slack_exchange(code_from(slack, slack_authorize()))["authed_user"];
  const auto lookup = [&](const std::string& token) {
    return slack.get("/api/search.messages?query=" + encode(kMention), bearer(token));
  };
  const Reply expired = lookup(user["access_token"]);
  EXPECT_EQ(expired.status, 200);
  EXPECT_EQ(expired.json(), (Json{{"ok", false}, {"error", "token_expired"}}));

  slack.control("tokens", Json{{"expiresIn", 43200}});
  const Json renewed = refresh(slack, user["refresh_token"]);
  EXPECT_EQ(lookup(renewed["access_token"]).json()["ok"], true);
  // A token that is not Slack's is refused as such, not as expired.
  EXPECT_EQ(lookup("xoxe.xoxp-1-forged").json()["error"], "invalid_auth");

  EXPECT_EQ(slack.post_json("/_sandbox/tokens", Json{{"expiresIn", -1}}).status, 400);
  EXPECT_EQ(slack.post_json("/_sandbox/tokens", Json{{"rotation", "yes"}}).status, 400);
  EXPECT_EQ(slack.del("/_sandbox/tokens").json(),
            (Json{{"rotation", false}, {"expiresIn", 43200}}));
}

TEST_F(Slack, AThrottledMethodAnswers429WithRetryAfterAndSlacksError) {
  const Json example = conformance_file("slack", "ratelimited");
  slack.control("faults", Json{{"path", "/api/search.messages"},
                               {"status", example["status"]},
                               {"headers", {{"Retry-After", "30"}}},
                               {"body", example["example"].dump()},
                               {"once", true}});
  const Reply throttled = slack.get("/api/search.messages?query=x", bearer(token_));
  EXPECT_EQ(throttled.status, 429);
  EXPECT_EQ(throttled.header("Retry-After"), "30");
  EXPECT_EQ(throttled.json(), example["example"]);
  EXPECT_EQ(slack.get("/api/search.messages?query=x", bearer(token_)).status, 200);
}

// Each answer the app reads has every field of Slack's published example, with its type.
TEST_F(Slack, AnswersHaveTheFieldsOfSlacksPublishedExamples) {
  const auto rotating = [&] {
    slack.control("tokens", Json{{"rotation", true}});
    const Json granted = slack_exchange(code_from(slack, slack_authorize()));
    slack.del("/_sandbox/tokens");
    return granted;
  };
  const Json rotated = rotating();
  const struct {
    const char* example;
    Json answer;
  } cases[] = {
      {"search.messages", search(kMention)},
      {"users.info", slack.get("/api/users.info?user=U04DNR7XK1P", bearer(token_)).json()},
      {"chat.postMessage",
       slack
           .post_json("/api/chat.postMessage", Json{{"channel", "C05B2N7LQ3H"}, {"text", "On it"}},
                      bearer(token_))
           .json()},
      {"oauth.v2.access", slack_exchange(code_from(slack, slack_authorize()))},
      {"oauth.v2.access.rotating", rotated},
      {"oauth.v2.access.refresh",
       refresh(slack, rotated["authed_user"]["refresh_token"].get<std::string>())},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.example);
    const Json file = conformance_file("slack", c.example);
    ASSERT_TRUE(file.is_object() && file.contains("example")) << "no example file";
    EXPECT_EQ(shape_differences(file["example"], c.answer), std::vector<std::string>{})
        << c.answer.dump();
  }
}

}  // namespace
}  // namespace pellora::sandbox::test
