// Atlassian's authorisation server: the consent page, the JSON token endpoint with the client
// secret, and rotating refresh tokens whose scope travels inside them.
#pragma once
#include <httplib.h>

#include <set>
#include <string>

#include "atlassian/store.hpp"
#include "core/oauth.hpp"
#include "core/service.hpp"
#include "core/tokens.hpp"

namespace pellora::sandbox::atlassian {

class SignIn {
 public:
  // The client secret is the context's setting "client-secret".
  SignIn(const Context& context, const Store& store);
  // Not copied: the consent flow's hooks hold `this`.
  SignIn(const SignIn&) = delete;
  SignIn& operator=(const SignIn&) = delete;

  // Codes, held consent requests, used refresh tokens and token-reply options back to none.
  void reset();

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
  void redeem_code(httplib::Response& res, const std::string& code,
                   const std::string& redirect_uri);
  void redeem_refresh(httplib::Response& res, const std::string& token);
  // Writes the token reply; true when it carries a new refresh token.
  bool issue_tokens(httplib::Response& res, const std::string& grant, const std::string& scope);

  const Context& context_;
  const Store& store_;
  std::string client_secret_;
  ConsentFlow consent_;
  CodeBook codes_;
  std::set<std::string> used_refresh_;
  NextTokenReply next_reply_{{"refresh_token"}};
};

}  // namespace pellora::sandbox::atlassian
