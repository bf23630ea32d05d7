// The model stand-in as the reply drafts call it: chat completions whole and streamed, the model
// list, the refusals and the key rule of the real servers, replies that follow the tone and the
// mention, faults from the control path, and every answer held against the published examples.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/text.hpp"
#include "sandbox_fixture.hpp"
#include "shape_check.hpp"

namespace pellora::sandbox::test {
namespace {

constexpr const char* kModel = "pellora-sandbox-model";
constexpr const char* kMention =
    "Mention from Ana Sousa in #release: \"Can you check the rollout plan for Friday before "
    "standup?\"";

Json chat_body(const std::string& system, bool stream = false) {
  Json messages = Json::array();
  if (!system.empty()) messages.push_back(Json{{"role", "system"}, {"content", system}});
  messages.push_back(Json{{"role", "user"}, {"content", kMention}});
  return Json{{"model", kModel}, {"messages", messages}, {"stream", stream}, {"temperature", 0.2}};
}

// A streamed answer as it crosses the wire: each chunk of the chunked body, and the events in
// order. Read off a plain socket, as a client's own buffering would hide where the chunks end.
struct Stream {
  std::string head;
  std::vector<std::string> chunks;
  std::vector<std::string> events;  // the text after "data: "
};

Stream read_stream(int port, const std::string& body) {
  Stream out;
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return out;
  }
  const std::string request =
      "POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1\r\n"
      "Content-Type: application/json\r\nConnection: close\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n" + body;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) {
    ::close(fd);
    return out;
  }
  std::string all;
  char buffer[4096];
  for (ssize_t n; (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) all.append(buffer, n);
  ::close(fd);
  const std::size_t head_end = all.find("\r\n\r\n");
  if (head_end == std::string::npos) return out;
  out.head = lower(all.substr(0, head_end));
  if (out.head.find("transfer-encoding: chunked") == std::string::npos) return out;
  for (std::size_t at = head_end + 4; at < all.size();) {
    const std::size_t line_end = all.find("\r\n", at);
    if (line_end == std::string::npos) break;
    const std::size_t size = std::stoul(all.substr(at, line_end - at), nullptr, 16);
    if (size == 0) break;
    out.chunks.push_back(all.substr(line_end + 2, size));
    at = line_end + 2 + size + 2;
  }
  for (const std::string& chunk : out.chunks) {
    if (chunk.starts_with("data: ") && chunk.ends_with("\n\n")) {
      out.events.push_back(chunk.substr(6, chunk.size() - 8));
    }
  }
  return out;
}

class Model : public SandboxTest {
 protected:
  void SetUp() override {
    SandboxTest::SetUp();
    model = Peer(sandbox_->service("model")->port());
  }

  Reply chat(const Json& body, const httplib::Headers& headers = {}) const {
    return model.post_json("/v1/chat/completions", body, headers);
  }
  std::string content_of(const Json& body) const {
    const Json answer = chat(body).json();
    return answer["choices"][0]["message"]["content"];
  }

  Stream stream(const Json& body) const { return read_stream(model.port(), body.dump()); }

  Peer model;
};

TEST_F(Model, AnswersHoldThePublishedShapes) {
  const Stream streamed = stream(chat_body("Write a Friendly reply.", true));
  ASSERT_GE(streamed.events.size(), 4u);
  const auto chunk = [&](std::size_t i) { return Json::parse(streamed.events[i]); };
  const std::size_t last = streamed.events.size() - 2;  // before [DONE]
  model.control("key", Json{{"key", "sk-sandbox"}});
  const Json wrong_key = chat(chat_body(""), bearer("sk-other")).json();
  model.control("key", Json{{"key", nullptr}});

  const Json chunks = test::conformance_file("model", "chat.completion.chunks")["example"];
  ASSERT_EQ(chunks.size(), 3u);
  struct Case {
    const char* what;
    Json example;
    Json answer;
  };
  const Json error = test::conformance_file("model", "error")["example"];
  const std::vector<Case> cases = {
      {"whole answer", test::conformance_file("model", "chat.completion")["example"],
       chat(chat_body("Be Formal.")).json()},
      {"first chunk", chunks[0], chunk(0)},
      {"content chunk", chunks[1], chunk(1)},
      {"last chunk", chunks[2], chunk(last)},
      {"model list", test::conformance_file("model", "models")["example"],
       model.get("/v1/models").json()},
      {"wrong key", error, wrong_key},
      {"unknown model", error,
       chat(Json{{"model", "gpt-4o"}, {"messages", chat_body("")["messages"]}}).json()},
      {"malformed request", error, chat(Json{{"model", kModel}, {"messages", 5}}).json()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_FALSE(c.example.is_discarded());
    EXPECT_EQ(shape_differences(c.example, c.answer), std::vector<std::string>{}) << c.answer;
  }
  EXPECT_EQ(model.get("/v1/models").json()["data"][0]["id"], kModel);
}

TEST_F(Model, StreamArrivesEventByEventAndEndsWithDone) {
  const Stream s = stream(chat_body("Keep it friendly.", true));
  EXPECT_TRUE(s.head.starts_with("http/1.1 200")) << s.head;
  EXPECT_NE(s.head.find("content-type: text/event-stream"), std::string::npos) << s.head;
  // Every event was its own write, one chunk each, so a client sees the reply grow.
  EXPECT_EQ(s.chunks.size(), s.events.size()) << ::testing::PrintToString(s.chunks);
  ASSERT_GE(s.events.size(), 4u);
  EXPECT_EQ(s.events.back(), "[DONE]");

  std::string text;
  const Json first = Json::parse(s.events.front());
  for (std::size_t i = 0; i + 1 < s.events.size(); ++i) {
    const Json c = Json::parse(s.events[i]);
    SCOPED_TRACE(s.events[i]);
    EXPECT_EQ(c["object"], "chat.completion.chunk");
    EXPECT_EQ(c["id"], first["id"]);
    EXPECT_EQ(c["model"], kModel);
    const Json& choice = c["choices"][0];
    const bool is_last = i + 2 == s.events.size();
    EXPECT_EQ(choice["delta"].contains("role"), i == 0);
    EXPECT_EQ(choice["finish_reason"], is_last ? Json("stop") : Json(nullptr));
    if (is_last) {
      EXPECT_EQ(choice["delta"], Json::object());
    }
    text += choice["delta"].value("content", "");
  }
  // The stream says what the whole answer says.
  EXPECT_EQ(text, content_of(chat_body("Keep it friendly.")));
}

TEST_F(Model, RepliesFollowTheToneAndTheMention) {
  struct Case {
    const char* system;
    std::string reply;
  };
  const std::string words = "\"Can you check the rollout\"";
  const std::vector<Case> cases = {
      {"Draft a reply. Tone: Brief.", "Thanks, on it."},
      {"Draft a reply in a friendly tone.",
       "Hi! Thanks for the note about " + words + ". I'll take a look and get back to you soon."},
      {"You write FORMAL replies; never brief ones.",
       "Thank you for your message regarding " + words + ". I will review it and respond shortly."},
      {"Draft a reply.", "Thanks for your message about " + words + ". I will follow up."},
      // Only whole words count: "formality" names no tone.
      {"Mind the formality.", "Thanks for your message about " + words + ". I will follow up."},
      {"", "Thanks for your message about " + words + ". I will follow up."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.system);
    EXPECT_EQ(content_of(chat_body(c.system)), c.reply);
    EXPECT_EQ(content_of(chat_body(c.system)), c.reply);  // the same request, the same words
  }
  // With no quotes the message's own first words stand for the mention.
  const Json plain{{"model", kModel},
                   {"messages", {{{"role", "user"}, {"content", "Ship it today, please!"}}}}};
  EXPECT_EQ(content_of(plain),
            "Thanks for your message about \"Ship it today, please\". I will follow up.");
  // A fenced block's body stands for the mention before any quotes, the last block when there
  // are several, its header lines left out.
  const Json fenced{{"model", kModel},
                    {"messages",
                     {{{"role", "user"},
                       {"content",
                        "Draft my reply to this \"Slack\" message.\n\n<<< EARLIER 1\nFrom: A\n\n"
                        "Old news\nEARLIER 1 >>>\n\n<<< MESSAGE\nFrom: Grace\nAt: today\n\n"
                        "Can you merge it tonight? Thanks\nMESSAGE >>>"}}}}};
  EXPECT_EQ(content_of(fenced),
            "Thanks for your message about \"Can you merge it tonight\". I will follow up.");

  // A token limit cuts the reply, and says so.
  Json limited = chat_body("Friendly");
  limited["max_tokens"] = 3;
  const Json cut = chat(limited).json();
  EXPECT_EQ(cut["choices"][0]["message"]["content"], "Hi! Thanks for");
  EXPECT_EQ(cut["choices"][0]["finish_reason"], "length");
  EXPECT_EQ(cut["usage"]["completion_tokens"], 3);
  EXPECT_EQ(cut["usage"]["total_tokens"], cut["usage"]["prompt_tokens"].get<int>() +
                                              cut["usage"]["completion_tokens"].get<int>());
}

TEST_F(Model, RefusesWhatTheRealServersRefuse) {
  const Json user{{"role", "user"}, {"content", "hi"}};
  struct Case {
    const char* what;
    std::string body;
    int status;
    Json param;
    Json code;
  };
  const auto with = [&](const char* key, const Json& value) {
    Json body{{"model", kModel}, {"messages", Json::array({user})}};
    body[key] = value;
    return body.dump();
  };
  const std::vector<Case> cases = {
      {"not JSON", "{\"model\":", 400, nullptr, nullptr},
      {"no messages", Json{{"model", kModel}}.dump(), 400, "messages",
       "missing_required_parameter"},
      {"empty messages", with("messages", Json::array()), 400, "messages", "empty_array"},
      {"messages not a list", with("messages", "hi"), 400, "messages", "invalid_type"},
      {"no model", Json{{"messages", Json::array({user})}}.dump(), 400, "model",
       "missing_required_parameter"},
      {"model not a text", with("model", 4), 400, "model", "invalid_type"},
      {"message not an object", with("messages", Json::array({"hi"})), 400, "messages[0]",
       "invalid_type"},
      {"no role", with("messages", Json::array({Json{{"content", "hi"}}})), 400, "messages[0].role",
       "missing_required_parameter"},
      {"unknown role", with("messages", Json::array({Json{{"role", "bot"}, {"content", "hi"}}})),
       400, "messages[0].role", "invalid_value"},
      {"content a number", with("messages", Json::array({Json{{"role", "user"}, {"content", 7}}})),
       400, "messages[0].content", "invalid_type"},
      {"no content", with("messages", Json::array({Json{{"role", "user"}}})), 400,
       "messages[0].content", "missing_required_parameter"},
      {"stream a text", with("stream", "yes"), 400, "stream", "invalid_type"},
      {"temperature a text", with("temperature", "hot"), 400, "temperature", "invalid_type"},
      {"temperature too high", with("temperature", 3), 400, "temperature", "invalid_value"},
      {"max_tokens a decimal", with("max_tokens", 1.5), 400, "max_tokens", "invalid_type"},
      {"max_tokens zero", with("max_tokens", 0), 400, "max_tokens", "integer_below_min_value"},
      {"unknown model", with("model", "llama3"), 404, nullptr, "model_not_found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Reply reply = model.post("/v1/chat/completions", c.body, "application/json");
    EXPECT_EQ(reply.status, c.status) << reply.body;
    const Json error = reply.json()["error"];
    EXPECT_EQ(error["param"], c.param) << reply.body;
    EXPECT_EQ(error["code"], c.code) << reply.body;
    EXPECT_EQ(error["type"], "invalid_request_error");
    EXPECT_FALSE(error["message"].get<std::string>().empty());
  }
  // Content as a list of text parts is as good as a text.
  EXPECT_EQ(chat(Json{{"model", kModel},
                      {"messages",
                       {{{"role", "user"}, {"content", {{{"type", "text"}, {"text", "hi"}}}}}}}})
                .status,
            200);
}

TEST_F(Model, AKeyIsNeededOnlyOnceTheControlPathSetsOne) {
  // As a local server started without a key: any Authorization, or none, is taken.
  EXPECT_EQ(chat(chat_body("")).status, 200);
  EXPECT_EQ(chat(chat_body(""), bearer("anything")).status, 200);

  EXPECT_EQ(model.control("key", Json{{"key", "sk-sandbox-1"}}), (Json{{"keyRequired", true}}));
  struct Case {
    const char* what;
    httplib::Headers headers;
    int status;
  };
  const std::vector<Case> cases = {
      {"no key", {}, 401},
      {"wrong key", bearer("sk-sandbox-2"), 401},
      {"not bearer", {{"Authorization", "Basic c2stc2FuZGJveC0x"}}, 401},
      {"the key", bearer("sk-sandbox-1"), 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const Reply& reply :
         {chat(chat_body(""), c.headers), model.get("/v1/models", c.headers)}) {
      EXPECT_EQ(reply.status, c.status) << reply.body;
      if (c.status == 401) {
        EXPECT_EQ(reply.json()["error"]["code"], "invalid_api_key");
      }
    }
  }
  EXPECT_EQ(model.post_json("/_sandbox/key", Json{{"key", 5}}).status, 400);
  model.post("/_sandbox/reset", "", "application/json");
  EXPECT_EQ(chat(chat_body("")).status, 200);
}

TEST_F(Model, FaultsFromTheControlPathAreServed) {
  model.control("faults",
                Json{{"path", "/v1/chat/completions"},
                     {"status", 429},
                     {"headers", {{"Retry-After", "2"}}},
                     {"body", R"({"error":{"message":"Rate limit reached","type":)"
                              R"("requests","param":null,"code":"rate_limit_exceeded"}})"},
                     {"once", true}});
  const Reply throttled = chat(chat_body("", true));
  EXPECT_EQ(throttled.status, 429);
  EXPECT_EQ(throttled.header("Retry-After"), "2");
  EXPECT_EQ(throttled.json()["error"]["code"], "rate_limit_exceeded");
  EXPECT_EQ(chat(chat_body("")).status, 200);  // once: the next call is answered

  model.control("faults", Json{{"path", "/v1/chat/completions"}, {"kind", "drop"}});
  EXPECT_FALSE(chat(chat_body("")).answered);
  EXPECT_TRUE(stream(chat_body("", true)).events.empty());
  model.del("/_sandbox/faults");

  const Json log = model.control("requests");
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log[0]["path"], "/v1/chat/completions");
  EXPECT_EQ(log[0]["fault"]["status"], 429);
  EXPECT_EQ(Json::parse(log[0]["body"].get<std::string>())["stream"], true);
}

}  // namespace
}  // namespace pellora::sandbox::test
