// Microsoft Graph's mail calls as the app makes them: the unread inbox with its query options,
// the bearer check, and replying to a message whose id holds "/", "+" and "=".
#include <algorithm>
#include <map>
#include <set>

#include "sandbox_fixture.hpp"

namespace pellora::sandbox::test {
namespace {

// The app's request, encoded as it encodes it.
constexpr const char* kAppQuery =
    "/v1.0/me/mailFolders/inbox/messages?%24filter=isRead+eq+false&%24orderby=receivedDateTime+"
    "desc&%24top=20&%24select=id%2Csubject%2Cfrom%2CbodyPreview%2CwebLink%2CreceivedDateTime%"
    "2CconversationId";

class Graph : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    token_ = microsoft_tokens()["access_token"];
  }
  Reply list(const std::string& target) const { return microsoft.get(target, bearer(token_)); }
  std::string token_;
};

TEST_F(Graph, UnreadInboxHonoursFilterOrderTopAndSelect) {
  const Reply reply = list(kAppQuery);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const Json body = reply.json();
  EXPECT_TRUE(body["@odata.context"].get<std::string>().ends_with(
      "/mailFolders('inbox')/messages(id,subject,from,bodyPreview,webLink,receivedDateTime,"
      "conversationId)"));
  EXPECT_FALSE(body.contains("@odata.nextLink"));
  const Json& value = body["value"];
  ASSERT_EQ(value.size(), 12u);  // of fifteen in the inbox, three are read
  std::set<std::string> fields_seen;
  std::map<std::string, int> per_conversation;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const Json& m = value[i];
    for (const auto& [field, _] : m.items()) fields_seen.insert(field);
    if (i > 0) {
      EXPECT_GT(value[i - 1]["receivedDateTime"].get<std::string>(),
                m["receivedDateTime"].get<std::string>());
    }
    EXPECT_EQ(m["receivedDateTime"].get<std::string>().size(), 20u);  // 2024-05-01T09:00:00Z
    EXPECT_TRUE(m["from"]["emailAddress"]["address"].is_string());
    ++per_conversation[m["conversationId"]];
  }
  EXPECT_EQ(fields_seen,
            (std::set<std::string>{"@odata.etag", "id", "subject", "from", "bodyPreview", "webLink",
                                   "receivedDateTime", "conversationId"}));
  EXPECT_EQ(per_conversation.size(), 9u);
  EXPECT_EQ(
      std::count_if(value.begin(), value.end(), [](const Json& m) { return m["subject"] == ""; }),
      1);
  EXPECT_EQ(std::count_if(value.begin(), value.end(),
                          [](const Json& m) { return m["from"]["emailAddress"]["name"] == ""; }),
            1);

  // The webLink opens the mail.
  const std::string link = value[0]["webLink"];
  const Reply page = microsoft.get(link.substr(link.find("/owa/")));
  EXPECT_EQ(page.status, 200);
  EXPECT_NE(page.body.find(value[0]["bodyPreview"].get<std::string>()), std::string::npos);

  // $top pages, with a next link that carries the query on; oldest first when asked.
  const Json first =
      list("/v1.0/me/mailFolders/inbox/messages?%24filter=isRead+eq+false&%24top=5").json();
  ASSERT_EQ(first["value"].size(), 5u);
  EXPECT_EQ(first["value"][0]["id"], value[0]["id"]);
  EXPECT_TRUE(first["value"][0].contains("body"));  // no $select: the whole message
  const std::string next = first["@odata.nextLink"];
  const Json second = list(next.substr(next.find("/v1.0/"))).json();
  ASSERT_EQ(second["value"].size(), 5u);
  EXPECT_EQ(second["value"][0]["id"], value[5]["id"]);
  const Json oldest =
      list(
          "/v1.0/me/mailFolders/inbox/"
          "messages?%24filter=isRead+eq+false&%24orderby=receivedDateTime+asc&%24top=1")
          .json();
  EXPECT_EQ(oldest["value"][0]["id"], value[11]["id"]);
  const Json everything = list("/v1.0/me/mailFolders/inbox/messages?%24top=100").json();
  EXPECT_EQ(everything["value"].size(), 15u);

  for (const char* bad : {"%24select=id%2Cnope", "%24filter=isRead+eq+maybe", "%24top=abc",
                          "%24orderby=subject+desc"}) {
    const Reply refused = list(std::string("/v1.0/me/mailFolders/inbox/messages?") + bad);
    EXPECT_EQ(refused.status, 400) << bad;
    EXPECT_EQ(refused.json()["error"]["code"], "BadRequest") << bad;
  }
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

}  // namespace
}  // namespace pellora::sandbox::test
