// The identity platform on loopback: the authorise page with its consent, and the token endpoint
// (authorisation code with PKCE, rotating refresh tokens bound to the app they were issued to)
// that issues Graph's access tokens, at `/common/`, `/organizations/`, `/consumers/` or a tenant.
#pragma once
#include <httplib.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/oauth.hpp"
#include "core/service.hpp"
#include "core/tokens.hpp"
#include "microsoft/account.hpp"

namespace pellora::sandbox::microsoft {

class Identity {
 public:
  Identity(const Context& context, const Account& account);

  void install(Routes& routes);
  // Codes, consent requests, issued and used refresh tokens and token-reply options forgotten.
  void reset();
  // `/_sandbox/tokens`: the options for the next token replies.
  ControlReply next_reply(const std::string& method, const Json& body) {
    return next_reply_.control(method, body);
  }

 private:
  void authorize(const httplib::Request& req, httplib::Response& res);
  static void sign_in_error(httplib::Response& res, const std::string& message);
  // Why the tenant segment of the path refuses this app: {AADSTS code, message}; nullopt when it
  // may sign in there. An unknown tenant comes first, as the platform looks it up before the app.
  std::optional<std::pair<int, std::string>> tenant_problem(const std::string& tenant,
                                                            const Registration* app) const;
  std::string allow(const AuthRequest& request);
  ConsentPage page(const AuthRequest& request) const;
  // An identity platform error: the JSON shape and 400 of its token endpoint.
  void token_error(httplib::Response& res, const char* error, int code, const std::string& message,
                   int status = 400) const;
  void token(const httplib::Request& req, httplib::Response& res);
  void redeem_code(const httplib::Request& req, httplib::Response& res);
  void redeem_refresh(const httplib::Request& req, httplib::Response& res);
  // Writes the token reply; true when it carries a new refresh token.
  bool issue_tokens(httplib::Response& res, const std::string& grant, const std::string& scope,
                    const std::string& client_id);
  std::string issuer() const;
  std::string id_token(const std::string& client_id) const;
  std::string access_token(const std::vector<std::string>& scopes, int lifetime,
                           const std::string& client_id) const;
  // Opaque like the platform's: "0.A", random bytes, ".", and the sandbox's MAC of the rest with
  // the client id it was issued to, so that the token names its app without showing it.
  static std::string mint_refresh_token(const std::string& client_id);
  // The client a refresh token of the sandbox's making was issued to; nullopt for any other text.
  static std::optional<std::string> refresh_token_client(const std::string& token);

  const Context& context_;
  const Account& account_;
  ConsentFlow consent_;
  CodeBook codes_;
  std::map<std::string, std::string> refresh_;  // issued refresh token -> scope
  std::set<std::string> used_refresh_;
  NextTokenReply next_reply_{{"id_token", "refresh_token"}};
};

}  // namespace pellora::sandbox::microsoft
