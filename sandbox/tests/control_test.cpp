// The control path every service has: the request log, reset, arriving items, scripted faults,
// and the start-up refusal when a port is taken.
#include "sandbox_fixture.hpp"

namespace pellora::sandbox::test {
namespace {

TEST_F(SandboxTest, RequestLogKeepsTheRawTargetHeadersAndBody) {
  const std::string token = slack_token();
  slack.del("/_sandbox/requests");
  slack.post("/api/chat.postMessage?x=%2F", R"({"channel":"C05B2N7LQ3H","text":"hi"})",
             "application/json",
             {{"Authorization", "Bearer " + token}, {"Origin", "pellora://localhost"}});
  microsoft.get("/v1.0/me/messages/a%2Fb%2Bc%3D/reply?%24top=2");

  const Json slack_log = slack.control("requests");
  ASSERT_EQ(slack_log.size(), 1u) << slack_log;  // the control path itself is not logged
  const Json& entry = slack_log[0];
  EXPECT_EQ(entry["method"], "POST");
  EXPECT_EQ(entry["path"], "/api/chat.postMessage");
  EXPECT_EQ(entry["query"], (Json{{"x", "/"}}));
  EXPECT_EQ(entry["headers"]["authorization"], "Bearer " + token);
  EXPECT_EQ(entry["headers"]["content-type"], "application/json");
  EXPECT_EQ(entry["headers"]["origin"], "pellora://localhost");
  EXPECT_EQ(entry["body"], R"({"channel":"C05B2N7LQ3H","text":"hi"})");
  EXPECT_TRUE(entry["at"].get<std::string>().ends_with("Z"));

  const Json ms_log = microsoft.control("requests");
  ASSERT_FALSE(ms_log.empty());
  EXPECT_EQ(ms_log.back()["path"], "/v1.0/me/messages/a%2Fb%2Bc%3D/reply");
  EXPECT_EQ(ms_log.back()["query"], (Json{{"$top", "2"}}));

  EXPECT_EQ(slack.del("/_sandbox/requests").json()["cleared"], 1);
  EXPECT_EQ(slack.control("requests"), Json::array());
}

TEST_F(SandboxTest, ArrivingItemsShowUpAndResetBringsEverythingBack) {
  const std::string slack_token_ = slack_token();
  const std::string ms_token = microsoft_tokens()["access_token"];
  const std::string mention = std::string("<@") + kSignedInSlackUser + ">";
  const auto newest_mention = [&] {
    return slack
        .get("/api/search.messages?query=" + encode(mention) + "&sort=timestamp&count=20",
             bearer(slack_token_))
        .json()["messages"];
  };
  const auto newest_mail = [&] {
    return microsoft
        .get("/v1.0/me/mailFolders/inbox/messages?%24filter=isRead+eq+false", bearer(ms_token))
        .json()["value"][0];
  };
  const Json before = newest_mention();

  const Json message = slack.control(
      "items",
      Json{{"channel", "C04RTX9P2KM"}, {"user", "U05BWQ3X7PL"}, {"text", mention + " ping"}});
  EXPECT_EQ(message["text"], mention + " ping");
  EXPECT_EQ(newest_mention()["matches"][0]["ts"], message["ts"]);
  EXPECT_EQ(newest_mention()["total"], before["total"].get<int>() + 1);

  const Json mail = microsoft.control(
      "items", Json{{"subject", "Arrived just now"},
                    {"from", {{"name", "Ana Sousa"}, {"address", "ana.sousa@fabrikam.example"}}},
                    {"bodyPreview", "Hello"}});
  EXPECT_EQ(mail["subject"], "Arrived just now");
  EXPECT_TRUE(mail["id"].get<std::string>().starts_with("AAMk"));
  EXPECT_EQ(newest_mail()["id"], mail["id"]);

  EXPECT_EQ(slack.post_json("/_sandbox/items", Json{{"channel", "C0NOPE"}}).status, 400);
  EXPECT_EQ(microsoft.post_json("/_sandbox/items", Json{{"subject", 5}}).status, 400);
  EXPECT_EQ(slack.post_json("/_sandbox/items", Json{{"channel", 5}}).status, 400);

  slack.control("faults", Json{{"path", "/api/users.info"}, {"status", 500}});
  slack.control("approve", Json{{"mode", "deny"}});
  for (const Peer* peer : {&slack, &microsoft})
    peer->post("/_sandbox/reset", "", "application/json");
  EXPECT_EQ(newest_mention()["total"], before["total"]);
  EXPECT_NE(newest_mail()["id"], mail["id"]);
  EXPECT_EQ(slack.control("faults"), (Json{{"faults", Json::array()}}));
  EXPECT_EQ(slack.control("approve"), (Json{{"mode", "page"}}));
  // Only the search made after the reset is left in the log.
  EXPECT_EQ(slack.control("requests").size(), 1u);
}

TEST_F(SandboxTest, FaultsAnswerInsteadOfTheRouteForTheirPath) {
  const std::string token = slack_token();
  const std::string path = "/api/search.messages";
  const auto call = [&] { return slack.get(path + "?query=x", bearer(token)); };
  struct Case {
    const char* name;
    Json fault;
    bool answered;
    int status;
    std::string body;         // exact, or "" to skip
    std::string type_prefix;  // Content-Type start
    bool parses;
    std::string retry_after = "";
  };
  const Case cases[] = {
      {"status and body", Json{{"status", 429}, {"body", R"({"ok":false,"error":"ratelimited"})"}},
       true, 429, R"({"ok":false,"error":"ratelimited"})", "application/json", true},
      {"empty", Json{{"kind", "empty"}}, true, 200, "", "application/json", false},
      {"malformed", Json{{"kind", "malformed"}, {"status", 200}}, true, 200, "", "application/json",
       false},
      {"html", Json{{"kind", "html"}, {"status", 502}}, true, 502, "", "text/html", false},
      {"drop", Json{{"kind", "drop"}}, false, 0, "", "", false},
      {"delay only", Json{{"delayMs", 30}}, true, 200, "", "application/json", true},
      {"headers", Json{{"status", 429}, {"headers", {{"Retry-After", "120"}}}}, true, 429, "",
       "application/json", false, "120"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json fault = c.fault;
    fault["path"] = path;
    fault["once"] = true;
    ASSERT_EQ(slack.control("faults", fault)["faults"].size(), 1u);
    const Reply reply = call();
    EXPECT_EQ(reply.answered, c.answered);
    EXPECT_EQ(reply.status, c.status);
    if (!c.body.empty()) {
      EXPECT_EQ(reply.body, c.body);
    }
    EXPECT_TRUE(reply.header("Content-Type").starts_with(c.type_prefix));
    EXPECT_EQ(!reply.json().is_discarded(), c.parses) << reply.body;
    EXPECT_EQ(reply.header("Retry-After"), c.retry_after);
    // Once: the next request is the route's own answer again.
    EXPECT_EQ(call().json()["ok"], true);
  }

  // A standing fault stays until cleared, matches the path only, and is logged with its request.
  slack.control("faults", Json{{"path", path}, {"status", 503}});
  EXPECT_EQ(call().status, 503);
  EXPECT_EQ(call().status, 503);
  EXPECT_EQ(slack.get("/api/users.info?user=U05A1TLB3HC", bearer(token)).status, 200);
  EXPECT_EQ(slack.control("requests").back()["path"], "/api/users.info");
  EXPECT_EQ(slack.del("/_sandbox/faults").json(), (Json{{"faults", Json::array()}}));
  EXPECT_EQ(call().status, 200);

  for (const Json& bad : {Json{{"status", 500}}, Json{{"path", path}, {"kind", "explode"}},
                          Json{{"path", path}, {"headers", {{"Retry-After", "1\r\nX: y"}}}},
                          Json{{"path", path}, {"status", 42}}}) {
    EXPECT_EQ(slack.post_json("/_sandbox/faults", bad).status, 400) << bad;
  }
}

TEST(SandboxStart, ATakenPortIsNamedAndNothingStarts) {
  auto first = Sandbox::start(free_ports());
  ASSERT_TRUE(first) << first.error();
  const int taken = (*first)->service("microsoft")->port();
  Options options = free_ports();
  options.ports["microsoft"] = taken;
  const auto second = Sandbox::start(options);
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "microsoft: cannot listen on 127.0.0.1:" + std::to_string(taken) +
                                ": the port is taken");
}

}  // namespace
}  // namespace pellora::sandbox::test
