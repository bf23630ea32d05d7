// Checking the app's token request and reading the authorisation server's reply.
#include "exchange.hpp"

#include <array>
#include <utility>

#include "text.hpp"

namespace pellora::token_exchange {
namespace {

struct Grant {
  const char* type;
  std::array<const char*, 2> fields;  // the app's fields passed on, nullptr-padded
};
constexpr std::array<Grant, 2> kGrants{{
    {"authorization_code", {"code", "redirect_uri"}},
    {"refresh_token", {"refresh_token", nullptr}},
}};

// The token reply fields the app reads; anything else the server adds stays here.
constexpr std::array<const char*, 5> kTokenFields{"access_token", "refresh_token", "expires_in",
                                                  "scope", "token_type"};

// The error codes OAuth defines for its endpoints, each with the words the app shows for it.
struct KnownError {
  const char* code;
  const char* description;
};
constexpr std::array<KnownError, 10> kKnownErrors{{
    {"invalid_request", "The authorisation server refused the request as malformed"},
    {"invalid_client", "The authorisation server did not accept this service's client credentials"},
    {"invalid_grant",
     "The authorisation server refused the code or refresh token: it has been used, has expired, "
     "was revoked or belongs to another app"},
    {"unauthorized_client", "This OAuth app may not use this kind of grant"},
    {"unsupported_grant_type", "The authorisation server does not take this kind of grant"},
    {"invalid_scope", "The authorisation server refused the requested scope"},
    {"access_denied", "The authorisation server denied access"},
    {"unsupported_response_type", "The authorisation server refused the response type"},
    {"server_error", "The authorisation server failed to complete the exchange"},
    {"temporarily_unavailable", "The authorisation server is temporarily unavailable"},
}};

const KnownError* known_error(std::string_view code) {
  for (const auto& known : kKnownErrors) {
    if (code == known.code) return &known;
  }
  return nullptr;
}

// An answer for the authorisation server's reply, and whether its error code was one OAuth
// defines.
struct UpstreamAnswer {
  Answer answer;
  bool unknown_code = false;
};

UpstreamAnswer read_upstream(const std::expected<UpstreamReply, UpstreamFailure>& reply);

// A token reply that holds the client secret is the server repeating its request back (a
// misconfigured or hostile upstream): the secret must not reach the app in any field.
bool holds_text(const Json& value, std::string_view text) {
  if (text.empty()) return false;
  if (value.is_string()) {
    return value.get_ref<const std::string&>().find(text) != std::string::npos;
  }
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (holds_text(item, text)) return true;
    }
  }
  return false;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

// application/json, with or without parameters (charset=utf-8 is common, and harmless).
bool is_json_media_type(std::string_view content_type) {
  std::string_view type = content_type.substr(0, content_type.find(';'));
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return iequals(type, "application/json");
}

bool is_text(const Json& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() && !it->get_ref<const std::string&>().empty();
}

}  // namespace

bool is_oauth_error_code(std::string_view code) { return known_error(code) != nullptr; }

Answer oauth_error(int status, std::string error, std::string description) {
  return {status, {{"error", std::move(error)}, {"error_description", std::move(description)}}};
}

namespace {

Exchanged check_and_exchange(const Config& config, std::string_view content_type,
                             std::string_view body, const PostUpstream& post) {
  Exchanged out;
  if (!is_json_media_type(content_type)) {
    out.answer = oauth_error(415, "invalid_request",
                             "The request body must be JSON (Content-Type: application/json)");
    return out;
  }
  // httplib refuses a longer body before it reaches here; this guards any other caller.
  if (body.size() > kMaxRequestBody) {
    out.answer = oauth_error(
        413, "invalid_request",
        concat({"The request body is larger than ", std::to_string(kMaxRequestBody), " bytes"}));
    return out;
  }
  const Json request = Json::parse(body, nullptr, /*allow_exceptions=*/false);
  if (request.is_discarded()) {
    out.answer = oauth_error(400, "invalid_request", "The request body is not valid JSON");
    return out;
  }
  if (!request.is_object()) {
    out.answer = oauth_error(400, "invalid_request", "The request body must be a JSON object");
    return out;
  }
  if (!is_text(request, "grant_type")) {
    out.answer = oauth_error(400, "invalid_request", "grant_type is missing");
    return out;
  }
  const auto& grant_type = request["grant_type"].get_ref<const std::string&>();
  const Grant* grant = nullptr;
  for (const auto& g : kGrants) {
    if (grant_type == g.type) grant = &g;
  }
  if (grant == nullptr) {
    out.answer = oauth_error(400, "unsupported_grant_type",
                             "grant_type must be authorization_code or refresh_token");
    return out;
  }
  out.grant = grant->type;

  // The upstream body is built afresh: client_id and client_secret are ours alone, whatever the
  // app's body holds, and nothing else of it travels on.
  Json upstream = {{"grant_type", grant->type},
                   {"client_id", config.client_id},
                   {"client_secret", config.client_secret}};
  for (const char* field : grant->fields) {
    if (field == nullptr) continue;
    if (!is_text(request, field)) {
      out.answer = oauth_error(400, "invalid_request", concat({field, " is missing"}));
      return out;
    }
    upstream[field] = request[field];
  }
  const UpstreamAnswer answered = read_upstream(post(token_endpoint(config), upstream.dump()));
  out.answer = answered.answer;
  if (answered.unknown_code) out.error = "other";
  if (out.answer.status == 200 && holds_text(out.answer.body, config.client_secret)) {
    out.answer = oauth_error(502, "server_error",
                             "The authorisation server's reply repeated the request instead of "
                             "answering it");
  }
  return out;
}

}  // namespace

Exchanged exchange(const Config& config, std::string_view content_type, std::string_view body,
                   const PostUpstream& post) {
  Exchanged out = check_and_exchange(config, content_type, body, post);
  if (out.error != "other") {
    const auto it = out.answer.body.find("error");
    out.error = it != out.answer.body.end() && it->is_string() ? it->get<std::string>() : "-";
  }
  return out;
}

Answer answer_for_upstream(const std::expected<UpstreamReply, UpstreamFailure>& reply) {
  return read_upstream(reply).answer;
}

namespace {

UpstreamAnswer read_upstream(const std::expected<UpstreamReply, UpstreamFailure>& reply) {
  if (!reply) {
    switch (reply.error()) {
      case UpstreamFailure::timed_out:
        return {oauth_error(502, "temporarily_unavailable",
                            "The authorisation server did not answer in time")};
      case UpstreamFailure::too_large:
        return {oauth_error(502, "server_error",
                            "The authorisation server's reply was too large to be a token reply")};
      case UpstreamFailure::unreachable:
        break;
    }
    return {oauth_error(502, "temporarily_unavailable",
                        "The authorisation server could not be reached")};
  }
  const long status = reply->status;
  const Json parsed = Json::parse(reply->body, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_object()) {
    if (status >= 200 && status <= 299 && is_text(parsed, "access_token")) {
      Json token = Json::object();
      for (const char* field : kTokenFields) {
        const auto it = parsed.find(field);
        if (it != parsed.end() && !it->is_null()) token[field] = *it;
      }
      return {Answer{200, std::move(token)}};
    }
    // An OAuth error keeps its status and a code OAuth defines. Its description is ours: a
    // server that reflects what it was sent would hand the app the client secret in its own.
    // A code of the server's own says the exchange was refused (or failed, from a 5xx), which
    // is all the app could learn from it.
    if (is_text(parsed, "error")) {
      const int answer_status = status >= 400 && status <= 599 ? static_cast<int>(status) : 502;
      const KnownError* known = known_error(parsed["error"].get_ref<const std::string&>());
      if (known != nullptr) {
        return {oauth_error(answer_status, known->code, known->description), false};
      }
      if (answer_status >= 500) {
        return {oauth_error(answer_status, "server_error",
                            "The authorisation server failed to complete the exchange"),
                true};
      }
      return {oauth_error(answer_status, "invalid_request",
                          "The authorisation server refused the exchange"),
              true};
    }
  }
  // The body is never quoted back: whatever it is, it may hold a token.
  return {
      oauth_error(502, "server_error",
                  concat({"The authorisation server's reply was not an OAuth token reply (HTTP ",
                          std::to_string(status), ")"})),
      false};
}

}  // namespace

}  // namespace pellora::token_exchange
