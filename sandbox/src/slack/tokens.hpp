// Slack's user tokens on loopback: long-lived xoxp- tokens, and, with token rotation on, xoxe.xoxp-
// tokens that expire, renewed once each through xoxe-1- refresh tokens that last 30 days. Every
// token speaks for the app it was issued to.
#pragma once
#include <expected>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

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
// Every refresh token of an app with PKCE on expires after 30 days (Slack's "Using PKCE" guide).
inline constexpr int kRefreshLifetime = 30 * 24 * 3600;
// How far back the control path may date new grants: past the refresh lifetime, with room.
inline constexpr int kLongestIssuedAgo = 2 * kRefreshLifetime;

class Tokens {
 public:
  // A new grant to the app `client_id` for `scope`: rotating when rotation is on.
  Grant issue(const std::string& client_id, const std::string& scope);
  // The refresh grant: a new rotating grant, or Slack's error for the refresh token (also for one
  // issued to another app than `client_id`). A refresh token is good once: the grant that replaces
  // it revokes it.
  std::expected<Grant, std::string> refresh(const std::string& client_id,
                                            const std::string& refresh_token);
  // The client id of the app a bearer token was issued to, or Slack's error for the token. Any
  // token of the sandbox's own shape (its MAC holds) passes until it expires, also one another run
  // issued, so that a connection made before `make run` restarted keeps working.
  std::expected<std::string, std::string> app_of(const std::string& token) const;
  // The scopes a token was granted, comma-separated. A token another run issued counts as granted
  // the app's own scopes, as it keeps working across a restart.
  std::string scope_of(const std::string& token) const;

  // `/_sandbox/tokens`: GET shows, POST sets, DELETE clears whether the app rotates its tokens, how
  // long a new access token lives ({"rotation": true, "expiresIn": 43200}; 0 issues tokens that
  // have already expired) and how long ago new grants count as issued ("issuedSecondsAgo", so a
  // test gets a refresh token past its 30 days without waiting them out).
  ControlReply control(const std::string& method, const Json& body);
  // Back to the start, for the registrations' client ids. The first one's tokens are signed as
  // they were before a second app existed, so tokens issued then still speak for it.
  void reset(std::vector<std::string> client_ids);

 private:
  Json settings_json() const;
  std::string sign(const std::string& body, const std::string& client_id) const;
  // The app whose MAC `mac` is over `body`; nullopt when it is none of them.
  std::optional<std::string> signer(const std::string& body, const std::string& mac) const;

  std::vector<std::string> client_ids_;
  bool rotation_ = false;
  int expires_in_ = kRotatingLifetime;
  int issued_ago_ = 0;
  std::set<std::string> used_refresh_;
  std::map<std::string, std::string> scopes_;   // by refresh token, for the grant that renews it
  std::map<std::string, std::string> granted_;  // by access token
};

}  // namespace pellora::sandbox::slack
