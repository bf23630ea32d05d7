// Slack's user tokens on loopback: long-lived xoxp- tokens, and, with token rotation on, xoxe.xoxp-
// tokens that expire, renewed once each through xoxe-1- refresh tokens.
#pragma once
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/service.hpp"

namespace pellora::sandbox::slack {

// What a grant hands the client: the refresh token and lifetime only with rotation.
struct Grant {
  std::string access_token;
  std::string scope;
  std::optional<std::string> refresh_token;
  std::optional<int> expires_in;
};

// Slack's lifetime for a rotating access token: 12 hours.
inline constexpr int kRotatingLifetime = 43200;
// A public (PKCE) client's refresh token lasts 30 days.
inline constexpr int kRefreshLifetime = 30 * 24 * 3600;

class Tokens {
 public:
  // A new grant for `scope`: rotating when rotation is on.
  Grant issue(const std::string& scope);
  // The refresh grant: a new rotating grant, or Slack's error for the refresh token. A refresh
  // token is good once: the grant that replaces it revokes it.
  std::expected<Grant, std::string> refresh(const std::string& refresh_token);
  // Slack's error for a bearer token, nullopt when it may pass. Any token of the sandbox's own
  // shape (its MAC holds) passes until it expires, also one another run issued, so that a
  // connection made before `make run` restarted keeps working.
  std::optional<std::string> problem(const std::string& token) const;

  // `/_sandbox/tokens`: GET shows, POST sets, DELETE clears whether the app rotates its tokens and
  // how long a new access token lives ({"rotation": true, "expiresIn": 43200}; 0 issues tokens
  // that have already expired, for a test of what a client does with one).
  ControlReply control(const std::string& method, const Json& body);
  void reset();

 private:
  Json settings_json() const;

  bool rotation_ = false;
  int expires_in_ = kRotatingLifetime;
  std::set<std::string> used_refresh_;
  std::map<std::string, std::string> scopes_;  // by refresh token, for the grant that renews it
};

}  // namespace pellora::sandbox::slack
