// Atlassian's authorisation server: the consent page, the JSON token endpoint with the client
// secret, and rotating refresh tokens whose scope, app and family travel inside them.
#pragma once
#include <httplib.h>

#include <chrono>
#include <map>
#include <string>

#include "atlassian/store.hpp"
#include "core/oauth.hpp"
#include "core/service.hpp"
#include "core/tokens.hpp"

namespace pellora::sandbox::atlassian {

class SignIn {
 public:
  // The apps' client secrets are the context's settings "client-secret" and "client-secret-2".
  SignIn(const Context& context, Store& store);
  // Not copied: the consent flow's hooks hold `this`.
  SignIn(const SignIn&) = delete;
  SignIn& operator=(const SignIn&) = delete;

  // Codes, held consent requests, used refresh tokens, revoked families and token-reply options
  // back to none.
  void reset();
  // Seconds a rotated refresh token may still be used again before a reuse revokes its family.
  void set_reuse_leeway(long long seconds) { reuse_leeway_ = std::chrono::seconds(seconds); }
  void reset_reuse_leeway();
  std::chrono::seconds reuse_leeway() const { return reuse_leeway_; }

  // GET /authorize
  void authorize(const httplib::Request& req, httplib::Response& res);
  // POST /authorize: the consent page's Allow or Deny.
  void decide(const httplib::Request& req, httplib::Response& res) { consent_.decide(req, res); }
  // POST /oauth/token
  void token(const httplib::Request& req, httplib::Response& res);
  // `/_sandbox/tokens`
  ControlReply tokens_control(const std::string& method, const Json& body) {
    return next_reply_.control(method, body);
  }

 private:
  std::string allow(const AuthRequest& request);
  ConsentPage page(const AuthRequest& request) const;
  void redeem_code(httplib::Response& res, const std::string& client_id, const std::string& code,
                   const std::string& redirect_uri);
  void redeem_refresh(httplib::Response& res, const std::string& client_id,
                      const std::string& token);
  // Writes the token reply; true when it carries a new refresh token. Every token of one sign-in
  // carries the same family, which a late reuse revokes whole.
  bool issue_tokens(httplib::Response& res, const std::string& grant, const std::string& scope,
                    const std::string& client_id, const std::string& family);

  const Context& context_;
  Store& store_;
  std::map<std::string, std::string> client_secrets_;  // by client id
  ConsentFlow consent_;
  CodeBook codes_;
  std::map<std::string, TimePoint> used_refresh_;  // a rotated refresh token's jti -> first use
  std::chrono::seconds reuse_leeway_;
  NextTokenReply next_reply_{{"refresh_token"}};
};

}  // namespace pellora::sandbox::atlassian
