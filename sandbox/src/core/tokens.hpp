// Token pieces the identity providers share: JWTs under the sandbox's MAC, and the control path's
// options that shape the next token reply (a test's "no refresh token this time", "expires in 1
// s").
#pragma once
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/service.hpp"

namespace pellora::sandbox {

// header.payload.MAC, each part base64url: the shape of a JWT, signed with the sandbox's MAC so
// that a token survives a restart and a forged one does not pass.
std::string sandbox_jwt(const Json& header, const Json& payload);
// The payload of a JWT the sandbox signed; nullopt for anything else (no MAC, a changed part, a
// payload that is not a JSON object).
std::optional<Json> sandbox_jwt_payload(const std::string& token);

// What the next token replies leave out or shorten, as a test asked.
struct TokenReplyOptions {
  std::string grant;           // "", "authorization_code" or "refresh_token"
  std::set<std::string> omit;  // reply fields to leave out
  std::optional<int> expires_in;
  bool once = true;

  bool omits(const std::string& field) const { return omit.contains(field); }
};

// `/_sandbox/tokens`: GET shows, POST sets, DELETE clears the options for the next replies.
class NextTokenReply {
 public:
  // The reply fields a test may leave out, e.g. {"id_token", "refresh_token"}.
  explicit NextTokenReply(std::vector<std::string> omittable) : omittable_(std::move(omittable)) {}

  ControlReply control(const std::string& method, const Json& body);
  // The options for a reply of this grant, used up when they were for one reply only.
  TokenReplyOptions take(const std::string& grant);
  void clear() { next_.reset(); }

 private:
  std::expected<TokenReplyOptions, std::string> parse(const Json& body) const;
  Json json() const;

  std::vector<std::string> omittable_;
  std::optional<TokenReplyOptions> next_;
};

}  // namespace pellora::sandbox
