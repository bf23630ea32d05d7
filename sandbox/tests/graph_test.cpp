// Microsoft Graph's mail calls as the app makes them: the unread inbox read page by page through
// absolute next links, Graph's rule for a filtered and ordered list, the bearer check, throttling
// through a fault, replying to a message whose id holds "/", "+" and "=", and every answer held
// against Microsoft's published examples.
#include <algorithm>
#include <map>
#include <set>
#include <thread>

#include "sandbox_fixture.hpp"
#include "shape_check.hpp"

namespace pellora::sandbox::test {
namespace {

constexpr const char* kInbox = "/v1.0/me/mailFolders/inbox/messages";
// The app's request, encoded as it encodes it: the receive time leads the filter because it
// leads the order.
constexpr const char* kAppQuery =
    "/v1.0/me/mailFolders/inbox/"
    "messages?%24filter=receivedDateTime+ge+1900-01-01T00%3A00%3A00Z+and+isRead+eq+false&%"
    "24orderby=receivedDateTime+desc&%24top=50&%24select=id%2Csubject%2Cfrom%2CbodyPreview%"
    "2CwebLink%2CreceivedDateTime%2CconversationId";
constexpr std::size_t kUnread = 57;  // of 60 messages in the inbox, three are read

class Graph : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    token_ = microsoft_tokens()["access_token"];
  }
  Reply list(const std::string& target) const { return microsoft.get(target, bearer(token_)); }
  // A next link as Graph sends it: an absolute URL on the service's own address.
  Json follow(const std::string& link) const {
    EXPECT_TRUE(link.starts_with(microsoft.url(kInbox) + "?")) << link;
    return list(link.substr(microsoft.url().size())).json();
  }
  // Every page from `first` on, in order.
  std::vector<Json> pages(const std::string& first) const {
    std::vector<Json> out{list(first).json()};
    while (out.back().contains("@odata.nextLink") && out.size() < 100) {
      out.push_back(follow(out.back()["@odata.nextLink"]));
    }
    return out;
  }
  std::string token_;
};

std::vector<std::string> ids_of(const std::vector<Json>& pages) {
  std::vector<std::string> ids;
  for (const Json& page : pages) {
    for (const Json& m : page["value"]) ids.push_back(m["id"]);
  }
  return ids;
}

TEST_F(Graph, TheAppsQueryReadsTheUnreadInboxNewestFirstInTwoPages) {
  const std::vector<Json> read = pages(kAppQuery);
  ASSERT_EQ(read.size(), 2u);
  EXPECT_EQ(read[0]["value"].size(), 50u);
  EXPECT_FALSE(read[1].contains("@odata.nextLink"));
  EXPECT_TRUE(read[0]["@odata.context"].get<std::string>().ends_with(
      "/mailFolders('inbox')/messages(id,subject,from,bodyPreview,webLink,receivedDateTime,"
      "conversationId)"));
  // The next link carries the whole query on.
  const auto next = query_of(read[0]["@odata.nextLink"]);
  EXPECT_EQ(next.at("$filter"), "receivedDateTime ge 1900-01-01T00:00:00Z and isRead eq false");
  EXPECT_EQ(next.at("$select"),
            "id,subject,from,bodyPreview,webLink,receivedDateTime,conversationId");

  std::set<std::string> fields_seen, ids;
  std::map<std::string, int> per_conversation;
  std::string previous;
  for (const Json& page : read) {
    for (const Json& m : page["value"]) {
      for (const auto& [field, _] : m.items()) fields_seen.insert(field);
      const std::string received = m["receivedDateTime"];
      EXPECT_EQ(received.size(), 20u);  // 2024-05-01T09:00:00Z, as Graph writes it
      if (!previous.empty()) {
        EXPECT_GE(previous, received);
      }
      previous = received;
      ids.insert(m["id"].get<std::string>());
      ++per_conversation[m["conversationId"]];
    }
  }
  EXPECT_EQ(ids.size(), kUnread);
  EXPECT_EQ(fields_seen,
            (std::set<std::string>{"@odata.etag", "id", "subject", "from", "bodyPreview", "webLink",
                                   "receivedDateTime", "conversationId"}));
  EXPECT_EQ(per_conversation.size(), 24u);
  EXPECT_GE(std::count_if(per_conversation.begin(), per_conversation.end(),
                          [](const auto& c) { return c.second >= 3; }),
            10);

  // The webLink opens the mail.
  const Json& newest = read[0]["value"][0];
  const std::string link = newest["webLink"];
  const Reply page = microsoft.get(link.substr(link.find("/owa/")));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find(newest["bodyPreview"].get<std::string>()), std::string::npos);
}

TEST_F(Graph, PagesOfAnySizeReadEveryMessageOnceInTheSameOrder) {
  const std::string filter =
      std::string(kInbox) + "?%24filter=receivedDateTime+ge+1900-01-01T00%3A00%3A00Z";
  const std::vector<std::string> whole = ids_of(pages(filter + "&%24top=1000"));
  ASSERT_EQ(whole.size(), 60u);
  for (const int top : {1, 7, 10, 59, 60}) {
    SCOPED_TRACE(top);
    const std::vector<Json> read = pages(filter + "&%24top=" + std::to_string(top));
    EXPECT_EQ(read.size(), (60u + top - 1) / top);
    EXPECT_EQ(ids_of(read), whole);
  }
  // Graph's default page is ten, and oldest first when asked.
  EXPECT_EQ(list(kInbox).json()["value"].size(), 10u);
  const std::vector<Json> oldest =
      pages(filter + "+and+isRead+eq+false&%24orderby=receivedDateTime+asc&%24top=20");
  std::vector<std::string> unread = ids_of(pages(kAppQuery));
  std::reverse(unread.begin(), unread.end());
  EXPECT_EQ(ids_of(oldest), unread);
}

TEST_F(Graph, AFilteredOrderedListMustFilterOnTheOrderFirst) {
  struct Case {
    const char* query;
    int status;
    const char* code;
  };
  const Case cases[] = {
      // The query the app sent before: Graph refuses it.
      {"%24filter=isRead+eq+false&%24orderby=receivedDateTime+desc", 400, "InefficientFilter"},
      {"%24filter=importance+eq+%27high%27+and+receivedDateTime+ge+2020-01-01T00%3A00%3A00Z&"
       "%24orderby=receivedDateTime",
       400, "InefficientFilter"},
      {"%24filter=isRead+eq+false", 200, nullptr},
      {"%24orderby=receivedDateTime+desc", 200, nullptr},
      {"%24filter=receivedDateTime+gt+2020-01-01T00%3A00%3A00.5Z+and+importance+eq+%27high%27&"
       "%24orderby=receivedDateTime+desc",
       200, nullptr},
      {"%24filter=receivedDateTime+ge+yesterday&%24orderby=receivedDateTime", 400, "BadRequest"},
      {"%24filter=isRead+ge+false", 400, "BadRequest"},
      {"%24filter=isRead+eq+maybe", 400, "BadRequest"},
      {"%24select=id%2Cnope", 400, "BadRequest"},
      {"%24orderby=subject+desc", 400, "BadRequest"},
      {"%24top=0", 400, "BadRequest"},
      {"%24top=1001", 400, "BadRequest"},
      {"%24top=abc", 400, "BadRequest"},
  };
  const Json documented = conformance_file("microsoft", "inefficient-filter")["example"];
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    const Reply reply = list(std::string(kInbox) + "?" + c.query);
    EXPECT_EQ(reply.status, c.status) << reply.body;
    if (c.code == nullptr) continue;
    EXPECT_EQ(reply.json()["error"]["code"], c.code);
    if (std::string(c.code) == "InefficientFilter") {
      EXPECT_EQ(reply.json()["error"]["message"], documented["error"]["message"]);
    }
  }
  const Json high =
      list(std::string(kInbox) +
           "?%24filter=receivedDateTime+ge+1900-01-01T00%3A00%3A00Z+and+importance+eq+%27high%27&"
           "%24orderby=receivedDateTime+desc")
          .json();
  ASSERT_FALSE(high["value"].empty());
  for (const Json& m : high["value"]) EXPECT_EQ(m["importance"], "high");
}

TEST_F(Graph, BearerIsCheckedInGraphsShape) {
  const std::string t = token_;
  const std::string tampered = t.substr(0, t.find('.') + 1) + "eyJ4IjoxfQ" + t.substr(t.rfind('.'));
  struct Case {
    const char* name;
    httplib::Headers headers;
  };
  const Case cases[] = {
      {"none", {}},
      {"not a JWT", bearer("xoxp-1234")},
      {"payload changed", bearer(tampered)},
      {"empty bearer", {{"Authorization", "Bearer "}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = microsoft.get(kAppQuery, c.headers);
    EXPECT_EQ(reply.status, 401);
    EXPECT_EQ(reply.json()["error"]["code"], "InvalidAuthenticationToken");
    EXPECT_TRUE(reply.json()["error"]["message"].is_string());
    EXPECT_NE(reply.header("WWW-Authenticate"), "");
  }
}

TEST_F(Graph, ThrottlingComesThroughAFaultWithItsRetryAfter) {
  const Json throttled = conformance_file("microsoft", "throttled");
  microsoft.control("faults", Json{{"path", kInbox},
                                   {"status", 429},
                                   {"headers", {{"Retry-After", "2.128"}}},
                                   {"body", throttled["example"].dump()},
                                   {"once", true}});
  const Reply refused = list(kAppQuery);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.header("Retry-After"), "2.128");
  EXPECT_EQ(refused.json(), throttled["example"]);
  EXPECT_EQ(list(kAppQuery).status, 200);
}

TEST_F(Graph, OutlooksLimitsAreCountedPerAppAndMailbox) {
  EXPECT_EQ(microsoft.control("limits"),
            (Json{{"graph", {{"concurrent", 4}, {"requests", 10000}, {"windowSeconds", 600}}}}));
  // So many requests per window: the next is refused in Graph's documented words until the
  // window moves on, and another app reading the same mailbox counts apart.
  microsoft.control("limits", Json{{"graph", {{"requests", 3}}}});
  for (int i = 0; i < 3; ++i) EXPECT_EQ(list("/v1.0/me").status, 200);
  const Reply over = list(kAppQuery);
  EXPECT_EQ(over.status, 429);
  const int retry = std::stoi(over.header("Retry-After"));
  EXPECT_GE(retry, 1);
  EXPECT_LE(retry, 600);
  EXPECT_EQ(shape_differences(conformance_file("microsoft", "throttled")["example"], over.json()),
            std::vector<std::string>{});
  EXPECT_EQ(over.json()["error"]["code"], "TooManyRequests");
  const std::string other_app = microsoft_tokens_2()["access_token"];
  EXPECT_EQ(microsoft.get("/v1.0/me", bearer(other_app)).status, 200);
  // A request without a valid token is Graph's 401, not counted.
  EXPECT_EQ(microsoft.get("/v1.0/me", bearer("nope")).status, 401);

  // Requests at once: held open by a delay, the third of a limit of two is refused at once.
  microsoft.post("/_sandbox/reset", "", "application/json");
  token_ = microsoft_tokens()["access_token"];
  microsoft.control("limits", Json{{"graph", {{"concurrent", 2}}}});
  microsoft.control("faults", Json{{"path", "/v1.0/me"}, {"delayMs", 800}});
  std::vector<Reply> replies(3);
  std::vector<std::thread> callers;
  for (Reply& reply : replies) {
    callers.emplace_back([&] { reply = list("/v1.0/me"); });
  }
  for (std::thread& caller : callers) caller.join();
  std::map<int, int> statuses;
  for (const Reply& reply : replies) {
    ++statuses[reply.status];
    if (reply.status == 429) {
      EXPECT_EQ(reply.json()["error"]["code"], "ApplicationThrottled");
      EXPECT_EQ(reply.json()["error"]["message"],
                "Application is over its MailboxConcurrency limit.");
      EXPECT_NE(reply.header("Retry-After"), "");
    }
  }
  EXPECT_EQ(statuses, (std::map<int, int>{{200, 2}, {429, 1}}));
  // Once answered, they no longer count.
  microsoft.del("/_sandbox/faults");
  EXPECT_EQ(list("/v1.0/me").status, 200);
  EXPECT_EQ(microsoft.post_json("/_sandbox/limits", Json{{"graph", {{"parallel", 1}}}}).status,
            400);
  EXPECT_EQ(microsoft.del("/_sandbox/limits").json()["graph"]["concurrent"], 4);
}

TEST_F(Graph, ReplyFindsAnIdCarriedAsOneEncodedSegment) {
  const Json inbox = list(kAppQuery).json()["value"];
  for (const Json& m : inbox) {
    const std::string id = m["id"];
    // Every fixture id holds all three characters a careless encoder would break.
    ASSERT_TRUE(id.find('/') != std::string::npos && id.find('+') != std::string::npos &&
                id.find('=') != std::string::npos);
    const Reply reply =
        microsoft.post_json("/v1.0/me/messages/" + encode(id) + "/reply",
                            Json{{"comment", "On it: " + id.substr(8, 6)}}, bearer(token_));
    EXPECT_EQ(reply.status, 202) << reply.body;
    EXPECT_EQ(reply.body, "");
  }
  const Json replies = microsoft.control("items")["replies"];
  ASSERT_EQ(replies.size(), inbox.size());
  EXPECT_EQ(replies[0]["messageId"], inbox[0]["id"]);
  EXPECT_EQ(replies[0]["comment"], "On it: " + inbox[0]["id"].get<std::string>().substr(8, 6));

  const std::string id = inbox[0]["id"];
  struct Case {
    const char* name;
    std::string target;
    int status;
    const char* code;
  };
  std::string plus_as_space = encode(id);
  for (std::size_t at = plus_as_space.find("%2B"); at != std::string::npos;
       at = plus_as_space.find("%2B")) {
    plus_as_space.replace(at, 3, "%20");
  }
  const Case cases[] = {
      {"slash left as is", "/v1.0/me/messages/" + id + "/reply", 400, "BadRequest"},
      {"plus turned into a space", "/v1.0/me/messages/" + plus_as_space + "/reply", 404,
       "ErrorItemNotFound"},
      {"unknown id", "/v1.0/me/messages/" + encode("AAMkAGI2nope==") + "/reply", 404,
       "ErrorItemNotFound"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = microsoft.post_json(c.target, Json{{"comment", "x"}}, bearer(token_));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.json()["error"]["code"], c.code);
  }
  EXPECT_EQ(
      microsoft.post_json("/v1.0/me/messages/" + encode(id) + "/reply", Json{{"comment", "x"}})
          .status,
      401);
}

// Each answer has every field of Microsoft's example for it, with the same JSON type.
TEST_F(Graph, AnswersHoldMicrosoftsPublishedExamples) {
  const Json inbox = list(std::string(kInbox) + "?%24top=2").json();
  const std::string id = inbox["value"][0]["id"];
  const Reply accepted = microsoft.post_json("/v1.0/me/messages/" + encode(id) + "/reply",
                                             Json{{"comment", "x"}}, bearer(token_));
  struct Case {
    const char* example;
    int status;
    Json answer;
  };
  const Case cases[] = {
      {"messages-page", 200, inbox},
      {"message", 200, inbox["value"][1]},
      {"reply-accepted", accepted.status, nullptr},
      {"reply-refused", 400,
       microsoft
           .post_json("/v1.0/me/messages/" + encode(id) + "/reply", Json{{"comment", 5}},
                      bearer(token_))
           .json()},
      {"unauthorized", 401, microsoft.get(kAppQuery, bearer("xoxp-1234")).json()},
      {"inefficient-filter", 400,
       list(std::string(kInbox) + "?%24filter=isRead+eq+false&%24orderby=receivedDateTime").json()},
      {"me", 200, list("/v1.0/me").json()},
      {"token-response", 200, microsoft_tokens()},
      {"token-error", 400, microsoft_refresh("0.Amade-up.token").json()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.example);
    const Json published = conformance_file("microsoft", c.example);
    ASSERT_TRUE(published.is_object());
    EXPECT_EQ(published["status"], c.status);
    EXPECT_EQ(shape_differences(published["example"], c.answer), std::vector<std::string>{});
  }
  EXPECT_EQ(accepted.body, "");
}

}  // namespace
}  // namespace pellora::sandbox::test
