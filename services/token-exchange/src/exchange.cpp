// Checking the app's token request and reading the authorisation server's reply.
#include "exchange.hpp"

#include <array>
#include <utility>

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

Answer oauth_error(int status, std::string error, std::string description) {
  return {status, {{"error", std::move(error)}, {"error_description", std::move(description)}}};
}

Exchanged exchange(const Config& config, std::string_view content_type, std::string_view body,
                   const PostUpstream& post) {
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
        "The request body is larger than " + std::to_string(kMaxRequestBody) + " bytes");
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
      out.answer = oauth_error(400, "invalid_request", std::string(field) + " is missing");
      return out;
    }
    upstream[field] = request[field];
  }
  out.answer = answer_for_upstream(post(token_endpoint(config), upstream.dump()));
  return out;
}

Answer answer_for_upstream(const std::expected<UpstreamReply, UpstreamFailure>& reply) {
  if (!reply) {
    switch (reply.error()) {
      case UpstreamFailure::timed_out:
        return oauth_error(502, "temporarily_unavailable",
                           "The authorisation server did not answer in time");
      case UpstreamFailure::too_large:
        return oauth_error(502, "server_error",
                           "The authorisation server's reply was too large to be a token reply");
      case UpstreamFailure::unreachable:
        break;
    }
    return oauth_error(502, "temporarily_unavailable",
                       "The authorisation server could not be reached");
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
      return {200, std::move(token)};
    }
    // An OAuth error keeps its status. Without a description of the server's own, the code
    // stands in for one: the app shows the description, else the code, so the user reads the
    // same words either way.
    if (is_text(parsed, "error")) {
      const auto& error = parsed["error"].get_ref<const std::string&>();
      const int answer_status = status >= 400 && status <= 599 ? static_cast<int>(status) : 502;
      const bool described = is_text(parsed, "error_description");
      return oauth_error(answer_status, error,
                         described ? parsed["error_description"].get<std::string>() : error);
    }
  }
  // The body is never quoted back: whatever it is, it may hold a token.
  return oauth_error(502, "server_error",
                     "The authorisation server's reply was not an OAuth token reply (HTTP " +
                         std::to_string(status) + ")");
}

}  // namespace pellora::token_exchange
