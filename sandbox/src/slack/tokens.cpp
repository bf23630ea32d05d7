// Slack token minting, checking and rotation, with the control route that switches rotation on.
#include "slack/tokens.hpp"

#include <regex>

#include "core/clock.hpp"
#include "core/crypto.hpp"

namespace pellora::sandbox::slack {
namespace {

// The MAC that makes a token the sandbox's own, cut to the length of Slack's token secrets.
std::string signed_token(const std::string& body) {
  return body + "-" + hex(sandbox_mac(body)).substr(0, 32);
}

bool signature_holds(const std::string& body, const std::string& mac) {
  return same_text(mac, hex(sandbox_mac(body)).substr(0, 32));
}

long long now_seconds() { return unix_seconds(SystemClock::now()); }

// Slack's token scopes for a refresh token another run issued: the app's own.
constexpr const char* kAppScopes =
    "search:read,channels:history,groups:history,im:history,mpim:history,users:read,chat:write";

}  // namespace

Grant Tokens::issue(const std::string& scope) {
  const std::string ids = random_digits(10) + "-" + random_digits(11);
  if (!rotation_)
    return Grant{signed_token("xoxp-" + ids + "-" + random_digits(13)), scope, {}, {}};
  // The expiry rides in the token, so that it holds across a restart without a store.
  const std::string access =
      signed_token("xoxe.xoxp-1-" + ids + "-" + std::to_string(now_seconds() + expires_in_));
  const std::string refresh = signed_token("xoxe-1-" + random_digits(12) + "-" +
                                           std::to_string(now_seconds() + kRefreshLifetime));
  scopes_[refresh] = scope;
  return Grant{access, scope, refresh, expires_in_};
}

std::expected<Grant, std::string> Tokens::refresh(const std::string& refresh_token) {
  static const std::regex shape(R"((xoxe-1-\d{12}-(\d{1,12}))-([0-9a-f]{32}))");
  std::smatch m;
  if (!std::regex_match(refresh_token, m, shape) || !signature_holds(m[1].str(), m[3].str()) ||
      used_refresh_.contains(refresh_token) || std::stoll(m[2].str()) <= now_seconds()) {
    return std::unexpected("invalid_refresh_token");
  }
  used_refresh_.insert(refresh_token);
  const auto scope = scopes_.find(refresh_token);
  // A refresh grant always rotates: only a rotating install holds a refresh token.
  const bool rotation = rotation_;
  rotation_ = true;
  Grant grant = issue(scope == scopes_.end() ? kAppScopes : scope->second);
  rotation_ = rotation;
  return grant;
}

std::optional<std::string> Tokens::problem(const std::string& token) const {
  if (token.empty()) return "not_authed";
  static const std::regex lasting(R"((xoxp-\d{10}-\d{11}-\d{13})-([0-9a-f]{32}))");
  static const std::regex rotating(R"((xoxe\.xoxp-1-\d{10}-\d{11}-(\d{1,12}))-([0-9a-f]{32}))");
  std::smatch m;
  if (std::regex_match(token, m, lasting)) {
    if (signature_holds(m[1].str(), m[2].str())) return std::nullopt;
  } else if (std::regex_match(token, m, rotating) && signature_holds(m[1].str(), m[3].str())) {
    if (std::stoll(m[2].str()) <= now_seconds()) return "token_expired";
    return std::nullopt;
  }
  return "invalid_auth";
}

ControlReply Tokens::control(const std::string& method, const Json& body) {
  if (method == "DELETE") {
    rotation_ = false;
    expires_in_ = kRotatingLifetime;
  }
  if (method == "POST") {
    if (!body.is_object()) return control_error("the settings are a JSON object");
    bool rotation = rotation_;
    int expires_in = expires_in_;
    if (body.contains("rotation")) {
      if (!body["rotation"].is_boolean()) return control_error("`rotation` must be true or false");
      rotation = body["rotation"];
    }
    if (body.contains("expiresIn")) {
      const Json& value = body["expiresIn"];
      if (!value.is_number_integer() || value < 0 || value > kRotatingLifetime) {
        return control_error("`expiresIn` must be whole seconds from 0 to 43200");
      }
      expires_in = value;
    }
    rotation_ = rotation;
    expires_in_ = expires_in;
  }
  return ControlReply{200, settings_json()};
}

void Tokens::reset() {
  rotation_ = false;
  expires_in_ = kRotatingLifetime;
  used_refresh_.clear();
  scopes_.clear();
}

Json Tokens::settings_json() const {
  return Json{{"rotation", rotation_}, {"expiresIn", expires_in_}};
}

}  // namespace pellora::sandbox::slack
