// Checking the app's token request and reading the authorisation server's reply.
#include "exchange.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <utility>
#include <vector>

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
// misconfigured or hostile upstream): the secret must not reach the app in any field, nor in any
// encoding the app or a log viewer would undo without thinking, nor split across two fields.
struct SecretForms {
  std::vector<std::string> folded;  // compared in lower case: the secret and its hex
  std::vector<std::string> exact;   // base64 and base64url runs, whose letter case is meaning
  std::size_t longest = 0;
};

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
  }
  return out;
}

std::string base64(std::string_view bytes, std::string_view alphabet) {
  std::string out;
  std::uint32_t bits = 0;
  int held = 0;
  for (const char c : bytes) {
    bits = (bits << 8) | static_cast<unsigned char>(c);
    held += 8;
    while (held >= 6) {
      held -= 6;
      out += alphabet[(bits >> held) & 0x3f];
    }
  }
  if (held > 0) out += alphabet[(bits << (6 - held)) & 0x3f];
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Escapes undone where they are well formed; anything else kept as it is.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

// Shorter base64 runs than this would match unrelated tokens by chance.
constexpr std::size_t kMinBase64Run = 8;

SecretForms secret_forms(std::string_view secret) {
  static constexpr std::string_view kStandard =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  static constexpr std::string_view kUrl =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  SecretForms forms;
  forms.folded = {lower(secret), hex(secret)};
  for (const auto alphabet : {kStandard, kUrl}) {
    // Padding only ever follows the secret's own encoding, so the unpadded form finds both.
    forms.exact.push_back(base64(secret, alphabet));
    // Inside a longer encoded text the secret starts 0, 1 or 2 bytes into a group of three; only
    // the characters made from its bits alone are the same whatever surrounds it.
    for (std::size_t lead = 0; lead < 3; ++lead) {
      const std::string encoded = base64(std::string(lead, '\0').append(secret), alphabet);
      const std::size_t first = (8 * lead + 5) / 6;
      const std::size_t end = 8 * (lead + secret.size()) / 6;
      if (end >= first + kMinBase64Run) forms.exact.push_back(encoded.substr(first, end - first));
    }
  }
  for (const auto& form : forms.folded) forms.longest = std::max(forms.longest, form.size());
  for (const auto& form : forms.exact) forms.longest = std::max(forms.longest, form.size());
  return forms;
}

bool holds_form(std::string_view text, const SecretForms& forms) {
  for (const std::string& candidate : {std::string(text), percent_decoded(text)}) {
    const std::string folded = lower(candidate);
    for (const auto& form : forms.folded) {
      if (folded.find(form) != std::string::npos) return true;
    }
    for (const auto& form : forms.exact) {
      if (candidate.find(form) != std::string::npos) return true;
    }
  }
  return false;
}

bool holds_form_anywhere(const Json& value, const SecretForms& forms) {
  if (value.is_string()) return holds_form(value.get_ref<const std::string&>(), forms);
  if (value.is_structured()) {
    for (const auto& item : value) {
      if (holds_form_anywhere(item, forms)) return true;
    }
  }
  return false;
}

bool holds_secret(const Json& reply, std::string_view secret) {
  if (secret.empty()) return false;
  const SecretForms forms = secret_forms(secret);
  if (holds_form_anywhere(reply, forms)) return true;
  if (!reply.is_object()) return false;
  // A form split over two fields lies within the end of one and the start of the other; a
  // percent-encoded one takes up to three characters a byte.
  const std::size_t window = 3 * forms.longest;
  std::vector<std::string_view> fields;
  for (const auto& item : reply) {
    if (item.is_string()) fields.emplace_back(item.get_ref<const std::string&>());
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    for (std::size_t j = 0; j < fields.size(); ++j) {
      if (i == j) continue;
      const std::string_view first_end =
          fields[i].substr(fields[i].size() - std::min(window, fields[i].size()));
      const std::string_view second_start = fields[j].substr(0, window);
      if (holds_form(concat({first_end, second_start}), forms)) return true;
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
  if (out.answer.status == 200 && holds_secret(out.answer.body, config.client_secret)) {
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
