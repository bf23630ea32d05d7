// The authorisation-code pieces both identity providers share: the held authorise request, the
// consent flow with its three approve modes, single-use short-lived codes and the PKCE check.
#pragma once
#include <httplib.h>

#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/clock.hpp"
#include "core/html.hpp"

namespace pellora::sandbox {

// How an authorise request is answered: with the consent page for a person, or at once.
enum class ApproveMode { Page, Approve, Deny };
std::optional<ApproveMode> parse_approve_mode(std::string_view text);
std::string_view approve_mode_name(ApproveMode mode);

// What an authorise request asked for, as it arrived.
struct AuthRequest {
  std::string client_id;
  std::string redirect_uri;
  std::string scope;
  std::string state;
  std::string challenge;         // empty when the client sent no PKCE challenge
  std::string challenge_method;  // "S256"
};

// base64url(SHA-256(verifier)) == challenge (RFC 7636, S256).
bool pkce_matches(std::string_view verifier, std::string_view challenge);

// `uri` with the parameters appended to its query, each value percent-encoded.
std::string redirect_with(const std::string& uri,
                          const std::vector<std::pair<std::string, std::string>>& params);

// `redirect_uri` with an OAuth error, its description and the state, in that order.
std::string error_redirect(const std::string& redirect_uri, const std::string& state,
                           const std::string& error, const std::string& description);

// Sends the browser back to the app's own redirect URI with an OAuth error, as both providers do
// once the redirect URI is known to be the app's.
void redirect_error(httplib::Response& res, const std::string& redirect_uri,
                    const std::string& state, const std::string& error,
                    const std::string& description);

// Codes are good once and for ten minutes, as both providers document.
class CodeBook {
 public:
  enum class Refusal { Unknown, Used, Expired };

  void add(std::string code, AuthRequest request, TimePoint issued = SystemClock::now());
  // The request behind the code. Any attempt uses the code up, so a second one is refused.
  std::expected<AuthRequest, Refusal> redeem(const std::string& code,
                                             TimePoint now = SystemClock::now());
  void clear() { codes_.clear(); }

 private:
  struct Entry {
    AuthRequest request;
    TimePoint issued;
    bool used = false;
  };
  std::map<std::string, Entry> codes_;
};

// The consent step between a checked authorise request and the redirect back to the client.
class ConsentFlow {
 public:
  struct Hooks {
    std::function<std::string(const AuthRequest&)> allow;  // issues a code; the redirect URL
    std::function<std::string(const AuthRequest&)> deny;   // the refusal's redirect URL
    std::function<ConsentPage(const AuthRequest&)> page;   // the page, without its form fields
    std::string provider;                                  // for the error page
  };
  explicit ConsentFlow(Hooks hooks) : hooks_(std::move(hooks)) {}

  // Answers a request the provider has already checked, as the mode says.
  void answer(ApproveMode mode, const AuthRequest& request, const std::string& form_action,
              httplib::Response& res);
  // The consent page's form post: fields `request` and `decision` ("allow" or "deny").
  void decide(const httplib::Request& req, httplib::Response& res);
  void clear() { held_.clear(); }

 private:
  Hooks hooks_;
  std::map<std::string, AuthRequest> held_;
};

}  // namespace pellora::sandbox
