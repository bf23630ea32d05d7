// A local model server on loopback: the chat completions and model list of the widely used
// OpenAI-compatible API, whole or streamed as server-sent events, with an API key only when the
// control path sets one, as a local server takes none.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/http.hpp"
#include "core/sandbox.hpp"
#include "model/replies.hpp"
#include "providers.hpp"

namespace pellora::sandbox {
namespace {

constexpr const char* kModel = "pellora-sandbox-model";
// When the served model was made, as the list gives it: a fixed moment, so the list never changes.
constexpr long long kModelCreated = 1765843200;  // 2025-12-16T00:00:00Z

// The error object both the hosted service and the local servers send: {"error": {message, type,
// param, code}}, param and code null when they name nothing.
void model_error(httplib::Response& res, int status, const std::string& message,
                 const std::optional<std::string>& param = std::nullopt,
                 const std::optional<std::string>& code = std::nullopt,
                 const std::string& type = "invalid_request_error") {
  reply_json(res,
             Json{{"error",
                   {{"message", message},
                    {"type", type},
                    {"param", param ? Json(*param) : Json(nullptr)},
                    {"code", code ? Json(*code) : Json(nullptr)}}}},
             status);
}

std::string type_word(const Json& value) {
  if (value.is_number_integer()) return "an integer";
  if (value.is_number()) return "a decimal";
  if (value.is_string()) return "a string";
  if (value.is_boolean()) return "a boolean";
  if (value.is_array()) return "an array";
  if (value.is_object()) return "an object";
  return "null";
}

// Why a request is refused, in the hosted service's words: the status, message, param and code.
struct Refusal {
  std::string message;
  std::string param;
  std::string code;
};

Refusal missing(const std::string& param) {
  return {"Missing required parameter: '" + param + "'.", param, "missing_required_parameter"};
}
Refusal wrong_type(const std::string& param, const std::string& expected, const Json& got) {
  return {"Invalid type for '" + param + "': expected " + expected + ", but got " + type_word(got) +
              " instead.",
          param, "invalid_type"};
}

// A message's content as text: a string, or an array of text parts whose texts are joined.
std::optional<std::string> content_text(const Json& content) {
  if (content.is_string()) return content.get<std::string>();
  if (!content.is_array()) return std::nullopt;
  std::string out;
  for (const Json& part : content) {
    if (!part.is_object() || part.value("type", Json()) != "text" || !part.contains("text") ||
        !part["text"].is_string()) {
      return std::nullopt;
    }
    out += part["text"].get<std::string>();
  }
  return out;
}

struct ChatRequest {
  std::string model;
  std::vector<model::ChatMessage> messages;
  bool stream = false;
  std::optional<long long> max_tokens;
};

std::expected<ChatRequest, Refusal> read_chat(const Json& body) {
  ChatRequest out;
  if (!body.contains("model")) return std::unexpected(missing("model"));
  if (!body["model"].is_string()) {
    return std::unexpected(wrong_type("model", "a string", body["model"]));
  }
  out.model = body["model"];
  if (!body.contains("messages")) return std::unexpected(missing("messages"));
  const Json& messages = body["messages"];
  if (!messages.is_array()) return std::unexpected(wrong_type("messages", "an array", messages));
  if (messages.empty()) {
    return std::unexpected(
        Refusal{"Invalid 'messages': empty array. Expected an array with "
                "minimum length 1, but got an empty array instead.",
                "messages", "empty_array"});
  }
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const Json& m = messages[i];
    const std::string at = "messages[" + std::to_string(i) + "]";
    if (!m.is_object()) return std::unexpected(wrong_type(at, "an object", m));
    if (!m.contains("role")) return std::unexpected(missing(at + ".role"));
    if (!m["role"].is_string()) {
      return std::unexpected(wrong_type(at + ".role", "a string", m["role"]));
    }
    const std::string role = m["role"];
    if (role != "system" && role != "developer" && role != "user" && role != "assistant" &&
        role != "tool") {
      return std::unexpected(Refusal{"Invalid value: '" + role +
                                         "'. Supported values are: 'system', 'assistant', "
                                         "'user', 'tool', and 'developer'.",
                                     at + ".role", "invalid_value"});
    }
    // Only an assistant's turn may come without content (its tool calls stand for it).
    if (!m.contains("content") || (m["content"].is_null() && role != "assistant")) {
      return std::unexpected(missing(at + ".content"));
    }
    std::optional<std::string> text =
        m["content"].is_null() ? std::optional<std::string>("") : content_text(m["content"]);
    if (!text) {
      return std::unexpected(
          wrong_type(at + ".content", "one of a string or array of objects", m["content"]));
    }
    out.messages.push_back({role, std::move(*text)});
  }
  if (body.contains("stream") && !body["stream"].is_null()) {
    if (!body["stream"].is_boolean()) {
      return std::unexpected(wrong_type("stream", "a boolean", body["stream"]));
    }
    out.stream = body["stream"];
  }
  if (body.contains("temperature") && !body["temperature"].is_null()) {
    const Json& t = body["temperature"];
    if (!t.is_number()) return std::unexpected(wrong_type("temperature", "a decimal", t));
    if (t.get<double>() < 0 || t.get<double>() > 2) {
      return std::unexpected(
          Refusal{"Invalid 'temperature': expected a value from 0 to 2, but "
                  "got " +
                      t.dump() + " instead.",
                  "temperature", "invalid_value"});
    }
  }
  if (body.contains("max_tokens") && !body["max_tokens"].is_null()) {
    const Json& n = body["max_tokens"];
    if (!n.is_number_integer()) return std::unexpected(wrong_type("max_tokens", "an integer", n));
    if (n.get<long long>() < 1) {
      return std::unexpected(
          Refusal{"Invalid 'max_tokens': integer below minimum value. Expected "
                  "a value >= 1, but got " +
                      n.dump() + " instead.",
                  "max_tokens", "integer_below_min_value"});
    }
    out.max_tokens = n.get<long long>();
  }
  return out;
}

class Model final : public Provider {
 public:
  explicit Model(const Context&) {}

  void reset(const FixtureClock&) override { key_.reset(); }

  void install(Routes& routes) override {
    routes.post("/v1/chat/completions", [this](const auto& req, auto& res) { chat(req, res); });
    routes.get("/v1/models", [this](const auto& req, auto& res) { models(req, res); });
    routes.any(R"(/v1/.*)", [](const httplib::Request& req, httplib::Response& res) {
      model_error(res, 404, "Invalid URL (" + req.method + " " + req.path + ")");
    });
  }

  std::expected<Json, std::string> add_item(const Json&) override {
    return std::unexpected(
        "the model stand-in holds no items: its replies follow from the request");
  }

  Json items() const override {
    return Json{{"models", Json::array({kModel})}, {"keyRequired", key_.has_value()}};
  }

  // `/_sandbox/key`: {"key": "..."} makes every call need that bearer key; null or "" takes the
  // need away again, as a local server started without one.
  std::optional<ControlReply> control(const std::string& method, const std::string& name,
                                      const Json& body) override {
    if (name != "key") return std::nullopt;
    if (method == "POST") {
      const Json key = body.is_object() ? body.value("key", Json()) : Json();
      if (!key.is_null() && !key.is_string()) return control_error("`key` must be a text or null");
      if (key.is_string() && !key.get<std::string>().empty()) {
        key_ = key.get<std::string>();
      } else {
        key_.reset();
      }
    } else if (method == "DELETE") {
      key_.reset();
    }
    return ControlReply{200, Json{{"keyRequired", key_.has_value()}}};
  }

 private:
  bool authorised(const httplib::Request& req, httplib::Response& res) const {
    if (!key_) return true;
    const std::string given = bearer_token(req);
    if (given.empty()) {
      model_error(res, 401,
                  "You didn't provide an API key. You need to provide your API key in an "
                  "Authorization header using Bearer auth (i.e. Authorization: Bearer YOUR_KEY).",
                  std::nullopt, "invalid_api_key");
      return false;
    }
    if (!same_text(given, *key_)) {
      model_error(res, 401, "Incorrect API key provided.", std::nullopt, "invalid_api_key");
      return false;
    }
    return true;
  }

  void models(const httplib::Request& req, httplib::Response& res) const {
    if (!authorised(req, res)) return;
    reply_json(res, Json{{"object", "list"},
                         {"data", Json::array({Json{{"id", kModel},
                                                    {"object", "model"},
                                                    {"created", kModelCreated},
                                                    {"owned_by", "pellora"}}})}});
  }

  void chat(const httplib::Request& req, httplib::Response& res) const {
    if (!authorised(req, res)) return;
    const Json body = body_json(req);
    if (body.is_discarded() || !body.is_object()) {
      return model_error(res, 400,
                         "We could not parse the JSON body of your request. The API expects a "
                         "JSON payload.");
    }
    const auto request = read_chat(body);
    if (!request) {
      return model_error(res, 400, request.error().message, request.error().param,
                         request.error().code);
    }
    if (request->model != kModel) {
      return model_error(
          res, 404,
          "The model `" + request->model + "` does not exist or you do not have access to it.",
          std::nullopt, "model_not_found");
    }

    // Tokens are counted as words (see words_of); max_tokens cuts the reply as a model stops at
    // its limit, with "length" as the reason.
    std::vector<std::string> words = model::words_of(model::reply_for(request->messages));
    std::string finish = "stop";
    if (request->max_tokens && static_cast<long long>(words.size()) > *request->max_tokens) {
      words.resize(static_cast<std::size_t>(*request->max_tokens));
      finish = "length";
    }
    std::string content;
    for (const std::string& w : words) content += (content.empty() ? "" : " ") + w;
    long long prompt_tokens = 0;
    for (const auto& m : request->messages) {
      prompt_tokens += static_cast<long long>(model::words_of(m.content).size());
    }
    const long long completion_tokens = static_cast<long long>(words.size());
    const std::string id = "chatcmpl-" + hex(random_bytes(12));
    const long long created = unix_seconds(SystemClock::now());

    if (!request->stream) {
      return reply_json(
          res, Json{{"id", id},
                    {"object", "chat.completion"},
                    {"created", created},
                    {"model", kModel},
                    {"choices",
                     Json::array({Json{{"index", 0},
                                       {"message", {{"role", "assistant"}, {"content", content}}},
                                       {"finish_reason", finish}}})},
                    {"usage",
                     {{"prompt_tokens", prompt_tokens},
                      {"completion_tokens", completion_tokens},
                      {"total_tokens", prompt_tokens + completion_tokens}}}});
    }

    // The stream: the role first with empty content, a word per chunk, an empty delta with the
    // finish reason, then the [DONE] line. Each event is its own write, so a client sees the
    // answer arrive piece by piece as from a real model.
    auto chunk = [&](Json delta, Json finish_reason) {
      const Json json{
          {"id", id},
          {"object", "chat.completion.chunk"},
          {"created", created},
          {"model", kModel},
          {"choices", Json::array({Json{{"index", 0},
                                        {"delta", std::move(delta)},
                                        {"finish_reason", std::move(finish_reason)}}})}};
      return "data: " + json.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n\n";
    };
    auto events = std::make_shared<std::vector<std::string>>();
    events->push_back(chunk(Json{{"role", "assistant"}, {"content", ""}}, nullptr));
    for (std::size_t i = 0; i < words.size(); ++i) {
      events->push_back(chunk(Json{{"content", (i == 0 ? "" : " ") + words[i]}}, nullptr));
    }
    events->push_back(chunk(Json::object(), finish));
    events->push_back("data: [DONE]\n\n");
    res.status = 200;
    res.set_header("Cache-Control", "no-cache");
    // The provider runs after this handler has returned and the service's lock is let go, so it
    // holds everything it sends.
    res.set_chunked_content_provider(
        "text/event-stream",
        [events, next = std::size_t{0}](std::size_t, httplib::DataSink& sink) mutable {
          if (next < events->size()) {
            const std::string& event = (*events)[next++];
            return sink.write(event.data(), event.size());
          }
          sink.done();
          return true;
        });
  }

  std::optional<std::string> key_;
};

}  // namespace

std::unique_ptr<Provider> make_model_provider(const Context& context) {
  return std::make_unique<Model>(context);
}

}  // namespace pellora::sandbox
