// Reply drafting's commands against a real server on 127.0.0.1: the streamed pieces, the reply,
// the key's path from the store to the header, the failures a person sees, and the refusals.
//
// The stream and the error body are the chat-completions examples of OpenAI's API reference:
// https://platform.openai.com/docs/api-reference/chat/streaming (the chunk objects, trimmed to
// two; the second chunk's content changed from "Hello" to "Café" so a character can be cut
// across two writes) and https://platform.openai.com/docs/guides/error-codes (401, "Incorrect API
// key provided", as the error object's documented fields carry it).
#include "core/commands/drafting.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/commands/keychain.hpp"
#include "core/text/utf8.hpp"
#include "support/closed_port.hpp"
#include "support/http_server.hpp"
#include "support/memory_store.hpp"
#include "support/outcomes.hpp"

namespace pellora {
namespace {

using testing::as_tree;
using testing::error_code;
using testing::error_text;
using testing::MemoryStore;

constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

const std::string kFirstEvent =
    R"(data: {"id":"chatcmpl-123","object":"chat.completion.chunk","created":1694268190,)"
    R"("model":"gpt-4o-mini", "system_fingerprint": "fp_44709d6fcb", "choices":[{"index":0,)"
    R"("delta":{"role":"assistant","content":""},"logprobs":null,"finish_reason":null}]})"
    "\n\n";
// Ends inside "é": the character's second byte opens the next write.
const std::string kSecondEventHead =
    R"(data: {"id":"chatcmpl-123","object":"chat.completion.chunk","created":1694268190,)"
    R"("model":"gpt-4o-mini", "system_fingerprint": "fp_44709d6fcb", "choices":[{"index":0,)"
    "\"delta\":{\"content\":\"Caf\xC3";
const std::string kSecondEventTail =
    "\xA9\"},\"logprobs\":null,\"finish_reason\":null}]}\n\ndata: [DONE]\n\n";

const std::string kUnauthorized = R"({
  "error": {
    "message": "Incorrect API key provided: sk-wrong. You can find your API key at https://platform.openai.com/account/api-keys.",
    "type": "invalid_request_error",
    "param": null,
    "code": "invalid_api_key"
  }
})";

// One request as the server saw it.
struct Seen {
  std::string path;
  std::string accept;
  std::string content_type;
  std::optional<std::string> authorization;
  std::string body;
};

// Lets a handler that stands for a hung server go once the test has its answer, so the server's
// threads end with the test.
class Gate {
 public:
  void open() {
    std::lock_guard lock(m_);
    open_ = true;
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(20), [this] { return open_; });
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool open_ = false;
};

class Drafting : public ::testing::Test {
 protected:
  static void clear_proxy_environment() {
    for (const char* name : kProxyVariables) ::unsetenv(name);
  }
  void SetUp() override { clear_proxy_environment(); }
  void TearDown() override {
    gate.open();
    clear_proxy_environment();
  }

  // Runs one command as the dispatcher would, noting each piece and then the reply in the order
  // they happen.
  Outcome call(const std::string& name, const Json& args) {
    auto table = drafting::commands(
        store,
        [this](const std::string& id, std::string piece) {
          std::lock_guard lock(m);
          ids.push_back(id);
          pieces.push_back(std::move(piece));
          events.push_back("piece");
        },
        limits);
    for (auto& command : table) {
      if (command.name != name) continue;
      auto bound = command.bind(args);
      if (!bound) return unexpected<Error>(bound.error());
      Outcome outcome = (*bound)();
      std::lock_guard lock(m);
      events.push_back("reply");
      return outcome;
    }
    ADD_FAILURE() << "no command " << name;
    return failure(ErrorCode::internal, "no command");
  }

  // A server whose chat endpoint records the request and answers with `answer`.
  void serve(std::function<void(const httplib::Request&, httplib::Response&)> answer) {
    server.handlers().Post("/v1/chat/completions",
                           [this, answer](const httplib::Request& req, httplib::Response& res) {
                             {
                               std::lock_guard lock(m);
                               Seen s{req.path, req.get_header_value("Accept"),
                                      req.get_header_value("Content-Type"), std::nullopt, req.body};
                               if (req.has_header("Authorization"))
                                 s.authorization = req.get_header_value("Authorization");
                               seen.push_back(std::move(s));
                             }
                             answer(req, res);
                           });
    server.start();
  }

  Json draft_args(const std::string& base) const {
    return {{"requestId", "draft-1"},
            {"baseUrl", base},
            {"model", "gpt-4o-mini"},
            {"messages", Json::array({{{"role", "system"}, {"content", "Draft a short reply."}},
                                      {{"role", "user"}, {"content", "Lunch on Friday?"}}})}};
  }
  Json draft_args() const { return draft_args(server.url("/v1")); }

  // Saves `key` for the server at `base`, as the Settings card does.
  void save_key(const Json& key, const std::string& base) {
    ASSERT_EQ(testing::shown(call("drafting_key_set", {{"key", key}, {"baseUrl", base}})),
              "= null");
  }
  void save_key(const Json& key) { save_key(key, server.url("/v1")); }

  std::string all_pieces() const {
    std::string out;
    for (const auto& p : pieces) out += p;
    return out;
  }

  MemoryStore store;
  drafting::Limits limits;
  // What the server's handlers reach outlives the server, which is declared last.
  Gate gate;
  std::mutex m;
  std::vector<std::string> ids;
  std::vector<std::string> pieces;
  std::vector<std::string> events;
  std::vector<Seen> seen;
  test::HttpServer server;
};

// A server that streams the example in three writes, the middle one cut inside a character.
void stream_example(const httplib::Request&, httplib::Response& res) {
  res.set_chunked_content_provider(
      "text/event-stream", [next = 0](std::size_t, httplib::DataSink& sink) mutable {
        const std::string parts[] = {kFirstEvent, kSecondEventHead, kSecondEventTail};
        if (next == 3) {
          sink.done();
          return true;
        }
        // Apart in time, so each reaches the client as a read of its own.
        if (next > 0) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        const std::string& part = parts[next++];
        return sink.write(part.data(), part.size());
      });
}

TEST_F(Drafting, PiecesArriveInOrderAndWholeBeforeTheReply) {
  serve(stream_example);
  Json args = draft_args(server.url("/v1/"));  // a final slash is not doubled
  args["maxTokens"] = 200;
  const auto reply = as_tree(call("draft_request", args));

  ASSERT_TRUE(reply) << error_text(reply);
  EXPECT_EQ(
      *reply,
      (Json{{"status", 200}, {"headers", {{"content-type", "text/event-stream"}}}, {"body", ""}}));
  EXPECT_EQ(all_pieces(), kFirstEvent + kSecondEventHead + kSecondEventTail);
  ASSERT_FALSE(pieces.empty());
  for (const auto& piece : pieces) EXPECT_TRUE(text::is_valid_utf8(piece)) << piece;
  for (const auto& id : ids) EXPECT_EQ(id, "draft-1");
  EXPECT_EQ(events.back(), "reply");
  EXPECT_EQ(std::count(events.begin(), events.end(), "reply"), 1);

  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].path, "/v1/chat/completions");
  EXPECT_EQ(seen[0].accept, "text/event-stream");
  EXPECT_EQ(seen[0].content_type, "application/json");
  EXPECT_EQ(Json::parse(seen[0].body), (Json{{"model", "gpt-4o-mini"},
                                             {"messages", args["messages"]},
                                             {"stream", true},
                                             {"max_tokens", 200}}));
}

TEST_F(Drafting, TheKeyIsSentOnlyWhileOneIsStoredAndThePageCannotReadIt) {
  serve(stream_example);
  const struct {
    const char* name;
    Json key;  // null: remove; absent (discarded): leave as it is
    bool present;
    std::optional<std::string> authorization;
  } steps[] = {
      {"nothing stored", Json::value_t::discarded, false, std::nullopt},
      {"stored", "sk-test-123", true, "Bearer sk-test-123"},
      {"replaced", "sk-other", true, "Bearer sk-other"},
      {"removed", nullptr, false, std::nullopt},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.key.is_discarded()) save_key(step.key);
    const Json saved_for = step.present ? Json(server.url("")) : Json(nullptr);
    EXPECT_EQ(testing::shown(call("drafting_key_present", Json::object())),
              "= " + Json({{"present", step.present}, {"savedFor", saved_for}}).dump());
    seen.clear();
    ASSERT_TRUE(call("draft_request", draft_args()));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].authorization, step.authorization);
  }
  // Stored as every secret is: UTF-16LE under "account.service", the server's origin beside it.
  save_key("k1");
  ASSERT_EQ(store.entries.count("api-key.pellora-drafting"), 1u);
  EXPECT_EQ(store.entries["api-key.pellora-drafting"].blob, (SecretStore::Bytes{'k', 0, '1', 0}));
  EXPECT_EQ(store.origins["api-key.pellora-drafting"], server.url(""));
  const Json own = {{"service", "pellora-drafting"}, {"account", "api-key"}};
  EXPECT_EQ(error_code(keychain::get(store, own)), ErrorCode::args_invalid);
}

TEST_F(Drafting, ALockedKeyringFailsTheDraftBeforeAnythingIsSent) {
  serve(stream_example);
  store.fail_with = secure_storage_locked("prompt dismissed");
  const auto reply = call("draft_request", draft_args());
  EXPECT_EQ(error_code(reply), ErrorCode::keyring_locked);
  EXPECT_TRUE(seen.empty());
}

// The body is whole but for the key it quotes: the page shows the server's message and logs it.
TEST_F(Drafting, AnErrorStatusComesBackWithItsWholeBodyAndTheKeyItQuotesMasked) {
  serve([](const httplib::Request&, httplib::Response& res) {
    res.status = 401;
    res.set_content(kUnauthorized, "application/json; charset=utf-8");
  });
  save_key("sk-wrong");
  const auto reply = as_tree(call("draft_request", draft_args()));
  ASSERT_TRUE(reply) << error_text(reply);
  std::string masked = kUnauthorized;
  masked.replace(masked.find("sk-wrong"), 8, "[drafting key]");
  EXPECT_EQ(*reply, (Json{{"status", 401},
                          {"headers", {{"content-type", "application/json; charset=utf-8"}}},
                          {"body", masked}}));
  EXPECT_TRUE(pieces.empty());
}

// The list example of GET /models in openai/openai-openapi (openapi.yaml@f85dbe22, as
// conformance/model/models.json holds it), with a second model.
const std::string kModelList =
    R"({"object":"list","data":[{"id":"model-id-0","object":"model","created":1686935002,)"
    R"("owned_by":"organization-owner"},{"id":"model-id-1","object":"model",)"
    R"("created":1686935002,"owned_by":"organization-owner"}]})";

TEST_F(Drafting, TheModelListIsAskedForWithTheKeyAndComesBackWhole) {
  server.handlers().Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(m);
      Seen s{req.path, req.get_header_value("Accept"), req.get_header_value("Content-Type"),
             std::nullopt, req.body};
      if (req.has_header("Authorization")) s.authorization = req.get_header_value("Authorization");
      seen.push_back(std::move(s));
    }
    if (req.get_header_value("Authorization") != "Bearer sk-list") {
      res.status = 401;
      res.set_content(kUnauthorized, "application/json");
      return;
    }
    res.set_content(kModelList, "application/json");
  });
  server.start();

  const struct {
    const char* name;
    Json key;
    int status;
    const std::string& body;
  } steps[] = {
      {"no key", Json::value_t::discarded, 401, kUnauthorized},
      {"the key", "sk-list", 200, kModelList},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    if (!step.key.is_discarded()) save_key(step.key);
    const auto reply = as_tree(call("drafting_models", {{"baseUrl", server.url("/v1/")}}));
    ASSERT_TRUE(reply) << error_text(reply);
    EXPECT_EQ(*reply, (Json{{"status", step.status},
                            {"headers", {{"content-type", "application/json"}}},
                            {"body", step.body}}));
  }
  // Read whole: nothing reaches the page as draft pieces.
  EXPECT_TRUE(pieces.empty());
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].path, "/v1/models");
  EXPECT_EQ(seen[1].accept, "application/json");
  EXPECT_EQ(seen[1].authorization, "Bearer sk-list");
  EXPECT_EQ(seen[1].body, "");

  // The same address rules as a draft's.
  EXPECT_EQ(error_code(call("drafting_models", {{"baseUrl", "ftp://127.0.0.1/v1"}})),
            ErrorCode::args_invalid);
}

// A second server on another port answers like the first: what reaches each is told apart by
// the Authorization header it received.
TEST_F(Drafting, TheKeyGoesOnlyToTheServerItWasSavedFor) {
  const std::string kKey = "sk-bound-4f1c";
  test::HttpServer other;
  // Answers as a hosted server does without its key, except under /open, which needs none.
  const auto listen = [this, &kKey](test::HttpServer& s) {
    const auto record = [this, &s](const httplib::Request& req) {
      std::lock_guard lock(m);
      Seen seen_one{std::to_string(s.port()) + req.path, "", "", std::nullopt, ""};
      if (req.has_header("Authorization")) {
        seen_one.authorization = req.get_header_value("Authorization");
      }
      seen.push_back(std::move(seen_one));
    };
    const auto answer = [record, &kKey](const httplib::Request& req, httplib::Response& res) {
      record(req);
      if (req.path.rfind("/open/", 0) != 0 &&
          req.get_header_value("Authorization") != "Bearer " + kKey) {
        res.status = 401;
        res.set_content(kUnauthorized, "application/json");
      } else if (req.path.ends_with("/models")) {
        res.set_content(kModelList, "application/json");
      } else {
        stream_example(req, res);
      }
    };
    s.handlers().Get(R"(/(v1|open)/models)", answer);
    s.handlers().Post(R"(/(v1|open)/chat/completions)", answer);
    s.start();
  };
  listen(server);
  listen(other);
  const std::string a = server.url(""), b = other.url("");
  const std::string a_localhost = server.url("", "localhost");
  const std::string not_sent_to_b = "The drafting key was saved for " + a +
                                    ", so it was not sent to " + b +
                                    ". To use it with this server, save the key again in Settings.";

  const struct {
    const char* name;
    std::string saved_at;  // the address the key was saved with
    std::string asked;     // the base address a command is given
    bool sent;
    std::string error;  // empty: the command succeeds
  } cases[] = {
      {"the same server, another path", a + "/v1", a + "/v1/", true, ""},
      {"the host typed in capitals", server.url("/v1", "LocalHost"), a_localhost + "/v1", true, ""},
      {"another port", a + "/v1", b + "/v1", false, not_sent_to_b},
      {"another port that needs no key", a + "/v1", b + "/open", false, ""},
      {"another name for the same socket", a + "/v1", a_localhost + "/v1", false,
       "The drafting key was saved for " + a + ", so it was not sent to " + a_localhost + "."},
  };
  for (const auto& c : cases) {
    for (const std::string command : {"drafting_models", "draft_request"}) {
      SCOPED_TRACE(std::string(c.name) + ", " + command);
      save_key(kKey, c.saved_at);
      seen.clear();
      const auto reply = command == "drafting_models" ? call(command, {{"baseUrl", c.asked}})
                                                      : call(command, draft_args(c.asked));
      ASSERT_EQ(seen.size(), 1u);
      EXPECT_EQ(seen[0].authorization,
                c.sent ? std::optional<std::string>("Bearer " + kKey) : std::nullopt);
      if (c.error.empty()) {
        const auto tree = as_tree(reply);
        ASSERT_TRUE(tree) << error_text(reply);
        EXPECT_EQ((*tree)["status"], 200);
      } else {
        EXPECT_EQ(error_code(reply), ErrorCode::http_invalid_request);
        EXPECT_NE(error_text(reply).find(c.error), std::string::npos) << error_text(reply);
      }
    }
  }
}

// A key stored before keys were bound carries no server: the address in the settings may have
// changed since, so it goes nowhere until it is saved again.
TEST_F(Drafting, AKeyStoredWithoutItsServerIsSentNowhereUntilSavedAgain) {
  server.handlers().Get("/v1/models", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lock(m);
    seen.push_back({req.path, "", "", std::nullopt, ""});
    if (req.has_header("Authorization")) {
      seen.back().authorization = req.get_header_value("Authorization");
      res.set_content(kModelList, "application/json");
      return;
    }
    res.status = 401;
    res.set_content(kUnauthorized, "application/json");
  });
  server.start();
  ASSERT_TRUE(
      store.write("api-key.pellora-drafting", "api-key", keychain::encode_utf16le("sk-old")));
  EXPECT_EQ(testing::shown(call("drafting_key_present", Json::object())),
            R"(= {"present":true,"savedFor":null})");
  const Json args = {{"baseUrl", server.url("/v1")}};
  const auto refused = call("drafting_models", args);
  EXPECT_EQ(error_code(refused), ErrorCode::http_invalid_request);
  EXPECT_EQ(error_text(refused),
            "The drafting key was saved before Pellora kept which server it belongs to, so it was "
            "not sent to " +
                server.url("") + ". Save the key again in Settings to use it with this server.");

  save_key("sk-old");
  ASSERT_TRUE(call("drafting_models", args));
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].authorization, std::nullopt);
  EXPECT_EQ(seen[1].authorization, "Bearer sk-old");
}

// A key with the characters encoders treat apart: a quote, a slash, a plus, a space and an "é".
// The server echoes it in every form a server plausibly writes it, in an error body, in a list of
// models, and in a stream whose writes cut the key in two.
TEST_F(Drafting, TheKeyIsMaskedInAllTheServerSendsWhateverFormItIsEchoedIn) {
  const std::string kKey = "sk-Ab/9+x \"\xC3\xA9~z";
  const std::string json = Json(kKey).dump();
  const std::string forms[] = {
      kKey,
      json.substr(1, json.size() - 2),           // JSON as most encoders write it
      Json(kKey).dump(-1, ' ', true).substr(1),  // ASCII-only JSON, opening quote cut
      "sk-Ab\\/9+x \\\"\xC3\xA9~z",              // JSON with `/` escaped
      "sk-Ab%2F9%2Bx%20%22%C3%A9~z",             // a query parameter
      "sk-Ab%2f9%2bx+%22%c3%a9~z",               // a form field, lower-case hex
  };
  std::string echo = "Keys seen:";
  for (const auto& f : forms) echo += " <" + f + ">";
  std::string masked = "Keys seen:";
  for (std::size_t i = 0; i < std::size(forms); ++i) {
    masked += i == 2 ? " <[drafting key]\">" : " <[drafting key]>";
  }

  server.handlers().Get("/v1/models", [&echo](const httplib::Request&, httplib::Response& res) {
    res.set_content(echo, "application/json");
  });
  serve([&echo](const httplib::Request& req, httplib::Response& res) {
    if (Json::parse(req.body)["model"] == "refuses") {
      res.status = 401;
      res.set_content(echo, "application/json");
      return;
    }
    // Writes of seven bytes: every form is cut across two or more.
    res.set_chunked_content_provider(
        "text/event-stream",
        [&echo, at = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          if (at >= echo.size()) {
            sink.done();
            return true;
          }
          const std::string part = echo.substr(at, 7);
          at += part.size();
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          return sink.write(part.data(), part.size());
        });
  });
  save_key(kKey);

  const auto body_of = [](const Outcome& reply) {
    const auto tree = as_tree(reply);
    return tree ? (*tree)["body"].get<std::string>() : error_text(reply);
  };
  Json refused_args = draft_args();
  refused_args["model"] = "refuses";
  EXPECT_EQ(body_of(call("draft_request", refused_args)), masked) << "an error body";
  EXPECT_EQ(body_of(call("drafting_models", {{"baseUrl", server.url("/v1")}})), masked)
      << "a list of models";
  ASSERT_TRUE(call("draft_request", draft_args()));
  EXPECT_EQ(all_pieces(), masked) << "a stream";
  for (const auto& piece : pieces) EXPECT_TRUE(text::is_valid_utf8(piece)) << piece;
}

TEST_F(Drafting, TransportFailuresReadAsTheHttpCommandsDo) {
  limits.stall = std::chrono::milliseconds(300);
  limits.max_body = 4096;
  serve([this](const httplib::Request& req, httplib::Response& res) {
    const Json body = Json::parse(req.body);
    const std::string model = body["model"];
    if (model == "silent") {
      gate.wait();
      res.set_content("{}", "application/json");
    } else if (model == "stops") {
      res.set_chunked_content_provider(
          "text/event-stream", [this, sent = false](std::size_t, httplib::DataSink& sink) mutable {
            if (!sent) {
              sent = true;
              return sink.write(kFirstEvent.data(), kFirstEvent.size());
            }
            gate.wait();
            sink.done();
            return true;
          });
    } else if (model == "endless") {
      res.set_chunked_content_provider("text/event-stream",
                                       [](std::size_t, httplib::DataSink& sink) {
                                         return sink.write(kFirstEvent.data(), kFirstEvent.size());
                                       });
    } else if (model == "announced") {
      res.set_content(std::string(8192, ' '), "application/json");
    }
  });
  const std::string nobody = "http://127.0.0.1:" + std::to_string(testing::closed_port()) + "/v1";
  const struct {
    const char* model;
    std::string base;
    ErrorCode code;
    std::string text;
    bool some_pieces;
  } cases[] = {
      {"any", nobody, ErrorCode::http_unreachable,
       "The drafting server at " + nobody + "/chat/completions did not answer", false},
      {"silent", server.url("/v1"), ErrorCode::http_timeout, "sent nothing for 1 second", false},
      {"stops", server.url("/v1"), ErrorCode::http_timeout, "sent nothing for 1 second", true},
      {"endless", server.url("/v1"), ErrorCode::http_too_large,
       "answer too large (over 4 KB) for url", true},
      {"announced", server.url("/v1"), ErrorCode::http_too_large,
       "answer too large (over 4 KB) for url", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model);
    pieces.clear();
    Json args = draft_args(c.base);
    args["model"] = c.model;
    const auto reply = call("draft_request", args);
    EXPECT_EQ(error_code(reply), c.code);
    EXPECT_NE(error_text(reply).find(c.text), std::string::npos) << error_text(reply);
    EXPECT_EQ(!pieces.empty(), c.some_pieces);
  }
}

TEST_F(Drafting, ArgumentsAreRefusedBeforeTheStoreOrTheServerIsReached) {
  serve(stream_example);
  const auto with = [this](const std::string& key, const Json& value) {
    Json a = draft_args();
    if (value.is_discarded()) {
      a.erase(key);
    } else {
      a[key] = value;
    }
    return a;
  };
  const auto messages = [](std::size_t n, const std::string& content) {
    Json list = Json::array();
    for (std::size_t i = 0; i < n; ++i) list.push_back({{"role", "user"}, {"content", content}});
    return list;
  };
  const std::string prefix = "invalid args `";
  const struct {
    const char* name;
    std::string command;
    Json args;
    std::string text;
  } cases[] = {
      {"id missing", "draft_request", with("requestId", Json::value_t::discarded),
       "invalid args `requestId` for command `draft_request`: command draft_request missing "
       "required "
       "key requestId"},
      {"id with a space", "draft_request", with("requestId", "a b"),
       "invalid args `requestId` for command `draft_request`: expected 1 to 64 letters, digits, "
       "`_` or `-`, got \"a b\""},
      {"id too long", "draft_request", with("requestId", std::string(65, 'a')), "expected 1 to 64"},
      {"empty id", "draft_request", with("requestId", ""), "expected 1 to 64"},
      {"not a URL", "draft_request", with("baseUrl", "localhost 8080"),
       "invalid args `baseUrl` for command `draft_request`: \"localhost 8080\" is not a web "
       "address; expected one such as http://127.0.0.1:8080/v1"},
      {"other scheme", "draft_request", with("baseUrl", "file:///etc/passwd"),
       "\"file:///etc/passwd\" must start with http:// or https://"},
      {"credentials", "draft_request", with("baseUrl", "https://me:sk-1@api.example.com/v1"),
       "the address must not hold a user name or password"},
      {"query", "draft_request", with("baseUrl", "http://127.0.0.1:8080/v1?x=1"),
       "must end at its path, without `?` or `#`"},
      {"empty model", "draft_request", with("model", ""),
       "invalid args `model` for command `draft_request`: expected a model name of 1 to 256 "
       "bytes"},
      {"no messages", "draft_request", with("messages", Json::array()),
       "invalid args `messages` for command `draft_request`: expected at least one message"},
      {"51 messages", "draft_request", with("messages", messages(51, "hi")),
       "expected at most 50 messages, got 51"},
      {"over 64 KiB", "draft_request", with("messages", messages(2, std::string(33 * 1024, 'x'))),
       "the messages hold more than 64 KB of text"},
      {"64 KiB exactly is fine but a role is unknown", "draft_request",
       with("messages", Json::array({{{"role", "user"}, {"content", std::string(64 * 1024, 'x')}},
                                     {{"role", "tool"}, {"content", ""}}})),
       "message 1: unknown role \"tool\", expected `system`, `user` or `assistant`"},
      {"content not text", "draft_request",
       with("messages", Json::array({{{"role", "user"}, {"content", Json::array()}}})),
       "message 0: expected `content` as a string"},
      {"message not a map", "draft_request", with("messages", Json::array({"hi"})),
       "message 0: invalid type: string \"hi\", expected a map"},
      {"zero tokens", "draft_request", with("maxTokens", 0),
       "invalid args `maxTokens` for command `draft_request`: invalid value: integer `0`, "
       "expected a whole number of tokens from 1 to 32768"},
      {"models: not a URL",
       "drafting_models",
       {{"baseUrl", "localhost 8080"}},
       "invalid args `baseUrl` for command `drafting_models`: \"localhost 8080\" is not a web "
       "address"},
      {"models: other scheme",
       "drafting_models",
       {{"baseUrl", "file:///etc/passwd"}},
       "must start with http:// or https://"},
      {"key without its server",
       "drafting_key_set",
       {{"key", "sk-1"}},
       "invalid args `baseUrl` for command `drafting_key_set`: command drafting_key_set missing "
       "required key baseUrl"},
      {"key for a server with a password in its address",
       "drafting_key_set",
       {{"key", "sk-1"}, {"baseUrl", "https://me:sk-1@api.example.com/v1"}},
       "the address must not hold a user name or password"},
      {"key missing", "drafting_key_set", Json::object(),
       "invalid args `key` for command `drafting_key_set`: command drafting_key_set missing "
       "required key key"},
      {"key a number",
       "drafting_key_set",
       {{"key", 5}},
       "invalid args `key` for command `drafting_key_set`: invalid type: integer `5`, expected a "
       "string or null"},
      {"key empty",
       "drafting_key_set",
       {{"key", ""}},
       "the key is empty; send null to remove the stored key"},
      {"key with a line break",
       "drafting_key_set",
       {{"key", "sk-1\r\nX-Other: 1"}},
       "the key holds a line break or control character"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = call(c.command, c.args);
    EXPECT_EQ(error_code(reply), ErrorCode::args_invalid);
    EXPECT_NE(error_text(reply).find(c.text), std::string::npos) << error_text(reply);
    EXPECT_EQ(error_text(reply).rfind(prefix, 0), 0u) << error_text(reply);
    // Each command's refusal names that command, whichever decoder it shares.
    EXPECT_NE(error_text(reply).find("for command `" + c.command + "`:"), std::string::npos)
        << error_text(reply);
  }
  EXPECT_EQ(store.calls, 0);
  EXPECT_TRUE(seen.empty());
}

TEST_F(Drafting, ThePagesCredentialCommandsRefuseTheDraftingService) {
  using Command = Outcome (*)(SecretStore&, const Json&);
  const Json entry = {{"service", "pellora-drafting"}, {"account", "api-key"}};
  Json with_secret = entry;
  with_secret["secret"] = "sk-from-page";
  const struct {
    const char* name;
    Command command;
    Json args;
  } cases[] = {
      {"keychain_get", keychain::get, entry},
      {"keychain_set", keychain::set, with_secret},
      {"keychain_delete", keychain::remove, entry},
      {"keychain_get", keychain::get, {{"service", "pellora-drafting"}, {"account", "other"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto reply = c.command(store, c.args);
    EXPECT_EQ(error_code(reply), ErrorCode::args_invalid);
    EXPECT_EQ(error_text(reply), "invalid args `service` for command `" + std::string(c.name) +
                                     "`: \"pellora-drafting\" holds the drafting server's key, "
                                     "which only the drafting commands reach");
  }
  EXPECT_EQ(store.calls, 0);
}

TEST_F(Drafting, TheKeyCommandsWaitInTheCredentialQueueAndTheExchangesOnTheNetwork) {
  auto table = drafting::commands(store, [](const std::string&, std::string) {});
  ASSERT_EQ(table.size(), 4u);
  for (const auto& c : table) {
    const bool exchange = c.name == "draft_request" || c.name == "drafting_models";
    EXPECT_EQ(c.runs, exchange ? Runs::network : Runs::credentials) << c.name;
  }
}

}  // namespace
}  // namespace pellora
