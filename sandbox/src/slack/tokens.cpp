// Slack token minting, checking and rotation, with the control route that switches rotation on.
#include "slack/tokens.hpp"

#include <regex>

#include "core/clock.hpp"
#include "core/crypto.hpp"

namespace pellora::sandbox::slack {
namespace {

// The MAC that makes a token the sandbox's own, cut to the length of Slack's token secrets.
std::string mac_text(const std::string& text) { return hex(sandbox_mac(text)).substr(0, 32); }

long long now_seconds() { return unix_seconds(SystemClock::now()); }

// Slack's token scopes for a token another run issued: the app's own.
constexpr const char* kAppScopes = "search:read,users:read,chat:write,mpim:read";

}  // namespace

std::string Tokens::sign(const std::string& body, const std::string& client_id) const {
  const bool first = !client_ids_.empty() && client_ids_.front() == client_id;
  return body + "-" + mac_text(first ? body : client_id + " " + body);
}

std::optional<std::string> Tokens::signer(const std::string& body, const std::string& mac) const {
  for (std::size_t i = 0; i < client_ids_.size(); ++i) {
    const std::string& id = client_ids_[i];
    if (same_text(mac, mac_text(i == 0 ? body : id + " " + body))) return id;
  }
  return std::nullopt;
}

Grant Tokens::issue(const std::string& client_id, const std::string& scope) {
  const long long issued = now_seconds() - issued_ago_;
  const std::string ids = random_digits(10) + "-" + random_digits(11);
  if (!rotation_) {
    const std::string access = sign("xoxp-" + ids + "-" + random_digits(13), client_id);
    granted_[access] = scope;
    return Grant{access, scope, {}, {}};
  }
  // The expiry rides in the token, so that it holds across a restart without a store.
  const std::string access =
      sign("xoxe.xoxp-1-" + ids + "-" + std::to_string(issued + expires_in_), client_id);
  const std::string refresh = sign(
      "xoxe-1-" + random_digits(12) + "-" + std::to_string(issued + kRefreshLifetime), client_id);
  scopes_[refresh] = scope;
  granted_[access] = scope;
  return Grant{access, scope, refresh, expires_in_};
}

std::expected<Grant, std::string> Tokens::refresh(const std::string& client_id,
                                                  const std::string& refresh_token) {
  static const std::regex shape(R"((xoxe-1-\d{12}-(\d{1,12}))-([0-9a-f]{32}))");
  std::smatch m;
  if (!std::regex_match(refresh_token, m, shape) || signer(m[1].str(), m[3].str()) != client_id ||
      used_refresh_.contains(refresh_token) || std::stoll(m[2].str()) <= now_seconds()) {
    return std::unexpected("invalid_refresh_token");
  }
  used_refresh_.insert(refresh_token);
  const auto scope = scopes_.find(refresh_token);
  // A refresh grant always rotates: only a rotating install holds a refresh token.
  const bool rotation = rotation_;
  rotation_ = true;
  Grant grant = issue(client_id, scope == scopes_.end() ? kAppScopes : scope->second);
  rotation_ = rotation;
  return grant;
}

std::expected<std::string, std::string> Tokens::app_of(const std::string& token) const {
  if (token.empty()) return std::unexpected("not_authed");
  static const std::regex lasting(R"((xoxp-\d{10}-\d{11}-\d{13})-([0-9a-f]{32}))");
  static const std::regex rotating(R"((xoxe\.xoxp-1-\d{10}-\d{11}-(\d{1,12}))-([0-9a-f]{32}))");
  std::smatch m;
  if (std::regex_match(token, m, lasting)) {
    if (auto app = signer(m[1].str(), m[2].str())) return *app;
  } else if (std::regex_match(token, m, rotating)) {
    if (auto app = signer(m[1].str(), m[3].str())) {
      if (std::stoll(m[2].str()) <= now_seconds()) return std::unexpected("token_expired");
      return *app;
    }
  }
  return std::unexpected("invalid_auth");
}

std::string Tokens::scope_of(const std::string& token) const {
  const auto granted = granted_.find(token);
  return granted == granted_.end() ? kAppScopes : granted->second;
}

ControlReply Tokens::control(const std::string& method, const Json& body) {
  if (method == "DELETE") {
    rotation_ = false;
    expires_in_ = kRotatingLifetime;
    issued_ago_ = 0;
  }
  if (method == "POST") {
    if (!body.is_object()) return control_error("the settings are a JSON object");
    bool rotation = rotation_;
    int expires_in = expires_in_;
    int issued_ago = issued_ago_;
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
    if (body.contains("issuedSecondsAgo")) {
      const Json& value = body["issuedSecondsAgo"];
      if (!value.is_number_integer() || value < 0 || value > kLongestIssuedAgo) {
        return control_error("`issuedSecondsAgo` must be whole seconds from 0 to " +
                             std::to_string(kLongestIssuedAgo));
      }
      issued_ago = value;
    }
    rotation_ = rotation;
    expires_in_ = expires_in;
    issued_ago_ = issued_ago;
  }
  return ControlReply{200, settings_json()};
}

void Tokens::reset(std::vector<std::string> client_ids) {
  client_ids_ = std::move(client_ids);
  rotation_ = false;
  expires_in_ = kRotatingLifetime;
  issued_ago_ = 0;
  used_refresh_.clear();
  scopes_.clear();
  granted_.clear();
}

Json Tokens::settings_json() const {
  return Json{
      {"rotation", rotation_}, {"expiresIn", expires_in_}, {"issuedSecondsAgo", issued_ago_}};
}

}  // namespace pellora::sandbox::slack
