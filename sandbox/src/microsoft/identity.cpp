// The identity platform's sign-in and token endpoint, in its own words and error shapes.
#include "microsoft/identity.hpp"

#include <algorithm>

#include "core/crypto.hpp"
#include "core/html.hpp"
#include "core/http.hpp"
#include "core/text.hpp"

namespace pellora::sandbox::microsoft {
namespace {

constexpr int kDefaultLifetime = 3599;

// Scopes by their permission name: Graph's come fully qualified ("<resource URI>/Mail.Read").
const std::map<std::string, std::string, std::less<>> kScopeTexts = {
    {"openid", "Sign you in"},
    {"profile", "View your basic profile"},
    {"email", "View your email address"},
    {"offline_access", "Maintain access to data you have given it access to"},
    {"Mail.Read", "Read your mail"},
    {"Mail.Send", "Send mail as you"},
    {"User.Read", "Sign you in and read your profile"},
};

// Whether the redirect URI a request names is the registration's: exactly, or for a loopback
// registration with the port left out of the comparison (`http://localhost` takes
// `http://localhost:51234`, and the platform treats a missing path as "/").
bool redirect_matches(const Registration& app, const std::string& uri) {
  if (!app.any_loopback_port) return uri == app.redirect_uri;
  const std::string_view registered = app.redirect_uri;
  constexpr std::string_view kHost = "http://localhost";
  if (!uri.starts_with(kHost) || !registered.starts_with(kHost)) return false;
  std::size_t at = kHost.size();
  if (at < uri.size() && uri[at] == ':') {
    const std::size_t digits = uri.find_first_not_of("0123456789", at + 1);
    const std::size_t end = digits == std::string::npos ? uri.size() : digits;
    if (end == at + 1 || end - at - 1 > 5) return false;
    at = end;
  }
  auto path = [](std::string_view p) { return p.empty() ? std::string_view("/") : p; };
  return path(std::string_view(uri).substr(at)) == path(registered.substr(kHost.size()));
}

// "https://graph.microsoft.com/Mail.Read" -> "Mail.Read"
std::string permission_name(const std::string& scope) {
  return scope.substr(scope.rfind('/') == std::string::npos ? 0 : scope.rfind('/') + 1);
}

}  // namespace

Identity::Identity(const Context& context, const Account& account)
    : context_(context),
      account_(account),
      consent_(ConsentFlow::Hooks{[this](const AuthRequest& r) { return allow(r); },
                                  [](const AuthRequest& r) {
                                    return error_redirect(
                                        r.redirect_uri, r.state, "access_denied",
                                        "AADSTS65004: User declined to consent to access the app.");
                                  },
                                  [this](const AuthRequest& r) { return page(r); }, "Microsoft"}) {}

void Identity::install(Routes& routes) {
  // Besides the three shared endpoints, a tenant by its id or by one of its domains.
  const std::string tenant =
      R"(/(common|organizations|consumers|[0-9A-Fa-f-]{36}|[A-Za-z0-9-]+(?:\.[A-Za-z0-9-]+)+))";
  routes.get(tenant + "/oauth2/v2.0/authorize",
             [this](const auto& req, auto& res) { authorize(req, res); });
  routes.post(tenant + "/oauth2/v2.0/authorize",
              [this](const auto& req, auto& res) { consent_.decide(req, res); });
  routes.post(tenant + "/oauth2/v2.0/token",
              [this](const auto& req, auto& res) { token(req, res); });
}

void Identity::reset() {
  codes_.clear();
  consent_.clear();
  refresh_.clear();
  used_refresh_.clear();
  next_reply_.clear();
}

std::optional<std::pair<int, std::string>> Identity::tenant_problem(const std::string& tenant,
                                                                    const Registration* app) const {
  const std::string name = lower(tenant);
  const bool shared = name == "common" || name == "organizations" || name == "consumers";
  const std::string domain = account_.mail.substr(account_.mail.find('@') + 1);
  if (!shared && name != lower(account_.tenant) && name != lower(domain)) {
    return std::pair{90002, "Tenant '" + tenant +
                                "' not found. Check to make sure you have the correct tenant ID "
                                "and are signing into the correct cloud."};
  }
  if (shared && app != nullptr && app->single_tenant) {
    // Entra's words for AADSTS50194 (authentication and authorisation error codes).
    return std::pair{50194, "Application '" + std::string(app->client_id) + "'(" +
                                account_.app_name +
                                ") is not configured as a multi-tenant application. Usage of "
                                "the /common endpoint is not supported for such applications "
                                "created after '10/15/2018'. Use a tenant-specific endpoint or "
                                "configure the application to be multi-tenant."};
  }
  return std::nullopt;
}

void Identity::authorize(const httplib::Request& req, httplib::Response& res) {
  const std::string tenant = req.matches[1];
  if (const auto problem = tenant_problem(tenant, nullptr)) {
    return sign_in_error(res, "AADSTS" + std::to_string(problem->first) + ": " + problem->second);
  }
  const std::string client_id = req.get_param_value("client_id");
  if (client_id.empty()) {
    return sign_in_error(res,
                         "AADSTS900144: The request body must contain the following "
                         "parameter: 'client_id'.");
  }
  const Registration* app = find_registration(client_id);
  if (app == nullptr) {
    return sign_in_error(
        res, "AADSTS700016: Application with identifier '" + client_id +
                 "' was not found in the directory '" + account_.tenant +
                 "'. This can happen if the application has not been installed by the "
                 "administrator of the tenant or consented to by any user in the tenant. You "
                 "may have sent your authentication request to the wrong tenant.");
  }
  AuthRequest request{client_id,
                      req.get_param_value("redirect_uri"),
                      req.get_param_value("scope"),
                      req.get_param_value("state"),
                      req.get_param_value("code_challenge"),
                      req.get_param_value("code_challenge_method")};
  if (!redirect_matches(*app, request.redirect_uri)) {
    return sign_in_error(res, "AADSTS50011: The redirect URI '" + request.redirect_uri +
                                  "' specified in the request does not match the redirect "
                                  "URIs configured for the application '" +
                                  client_id + "'.");
  }
  auto refuse = [&](const char* error, const std::string& description) {
    redirect_error(res, request.redirect_uri, request.state, error, description);
  };
  if (const auto problem = tenant_problem(tenant, app)) {
    return refuse("invalid_request",
                  "AADSTS" + std::to_string(problem->first) + ": " + problem->second);
  }
  const std::string response_type = req.get_param_value("response_type");
  if (response_type != "code") {
    return refuse("unsupported_response_type", "AADSTS700054: response_type '" + response_type +
                                                   "' is not enabled for the application.");
  }
  if (request.scope.empty()) {
    return refuse("invalid_request",
                  "AADSTS900144: The request body must contain the following parameter: "
                  "'scope'.");
  }
  if (!request.challenge.empty() && request.challenge_method != "S256") {
    return refuse("invalid_request", "The code_challenge_method '" + request.challenge_method +
                                         "' is not supported; use S256.");
  }
  consent_.answer(context_.approve_mode(), request, req.path, res);
}

void Identity::sign_in_error(httplib::Response& res, const std::string& message) {
  reply_error_page(res, 400, "Microsoft", "Sorry, but we're having trouble signing you in.",
                   message);
}

std::string Identity::allow(const AuthRequest& request) {
  const std::string code = "0.A" + base64url(random_bytes(96));
  codes_.add(code, request);
  return redirect_with(request.redirect_uri, {{"code", code}, {"state", request.state}});
}

ConsentPage Identity::page(const AuthRequest& request) const {
  ConsentPage page;
  page.provider = "Microsoft";
  page.heading = "Permissions requested: " + account_.app_name;
  page.account = account_.name + " · " + account_.mail;
  page.scopes_title = "This app would like to:";
  for (const std::string& scope : split(request.scope, ' ')) {
    const auto text = kScopeTexts.find(permission_name(scope));
    page.scopes.push_back(text == kScopeTexts.end() ? scope : text->second);
  }
  page.return_to = request.redirect_uri;
  return page;
}

void Identity::token_error(httplib::Response& res, const char* error, int code,
                           const std::string& message, int status) const {
  const std::string trace = uuid_text(random_bytes(16)), correlation = uuid_text(random_bytes(16));
  const std::string when = identity_timestamp(SystemClock::now());
  reply_json(res,
             Json{{"error", error},
                  {"error_description",
                   "AADSTS" + std::to_string(code) + ": " + message + "\r\nTrace ID: " + trace +
                       "\r\nCorrelation ID: " + correlation + "\r\nTimestamp: " + when},
                  {"error_codes", {code}},
                  {"timestamp", when},
                  {"trace_id", trace},
                  {"correlation_id", correlation},
                  {"error_uri", context_.base_url() + "/error?code=" + std::to_string(code)}},
             status);
}

void Identity::token(const httplib::Request& req, httplib::Response& res) {
  auto missing = [&](const char* name) {
    token_error(
        res, "invalid_request", 900144,
        std::string("The request body must contain the following parameter: '") + name + "'.");
  };
  const std::string grant = req.get_param_value("grant_type");
  if (grant.empty()) return missing("grant_type");
  const std::string client_id = req.get_param_value("client_id");
  if (client_id.empty()) return missing("client_id");
  const Registration* app = find_registration(client_id);
  if (const auto problem = tenant_problem(req.matches[1], app)) {
    return token_error(res, "invalid_request", problem->first, problem->second);
  }
  if (app == nullptr) {
    return token_error(res, "unauthorized_client", 700016,
                       "Application with identifier '" + client_id +
                           "' was not found in the directory '" + account_.tenant + "'.");
  }
  if (grant == "authorization_code") return redeem_code(req, res);
  if (grant == "refresh_token") return redeem_refresh(req, res);
  token_error(res, "unsupported_grant_type", 70003,
              "The app requested an unsupported grant type '" + grant + "'.");
}

void Identity::redeem_code(const httplib::Request& req, httplib::Response& res) {
  const std::string code = req.get_param_value("code");
  if (code.empty()) {
    return token_error(res, "invalid_request", 900144,
                       "The request body must contain the following parameter: 'code'.");
  }
  const auto request = codes_.redeem(code);
  if (!request) {
    switch (request.error()) {
      case CodeBook::Refusal::Used:
        return token_error(res, "invalid_grant", 54005,
                           "OAuth2 Authorization code was already redeemed, please retry "
                           "with a new valid code or use an existing refresh token.");
      case CodeBook::Refusal::Expired:
        return token_error(res, "invalid_grant", 70008,
                           "The provided authorization code or refresh token has expired due "
                           "to inactivity. Send a new interactive authorization request for "
                           "this user and resource.");
      case CodeBook::Refusal::Unknown:
        break;
    }
    return token_error(res, "invalid_grant", 9002313,
                       "Invalid request. Request is malformed or invalid.");
  }
  // A code, like a refresh token, serves only the app it was issued to.
  if (request->client_id != req.get_param_value("client_id")) {
    return token_error(res, "invalid_grant", 70000, "Provided grant is invalid or malformed.");
  }
  if (req.get_param_value("redirect_uri") != request->redirect_uri) {
    return token_error(res, "invalid_grant", 500112,
                       "The reply address '" + req.get_param_value("redirect_uri") +
                           "' does not match the reply address '" + request->redirect_uri +
                           "' provided when requesting Authorization code.");
  }
  if (!request->challenge.empty() &&
      !pkce_matches(req.get_param_value("code_verifier"), request->challenge)) {
    return token_error(res, "invalid_grant", 50148,
                       "The code_verifier does not match the code_challenge supplied in the "
                       "authorization request for PKCE.");
  }
  const std::string scope = req.has_param("scope") ? req.get_param_value("scope") : request->scope;
  issue_tokens(res, "authorization_code", scope, request->client_id);
}

void Identity::redeem_refresh(const httplib::Request& req, httplib::Response& res) {
  const std::string token = req.get_param_value("refresh_token");
  if (token.empty()) {
    return token_error(res, "invalid_request", 900144,
                       "The request body must contain the following parameter: "
                       "'refresh_token'.");
  }
  const auto issued_to = refresh_token_client(token);
  if (!issued_to) {
    return token_error(res, "invalid_grant", 9002313,
                       "Invalid request. Request is malformed or invalid.");
  }
  const std::string client_id = req.get_param_value("client_id");
  if (*issued_to != client_id) {
    return token_error(res, "invalid_grant", 70000, "Provided grant is invalid or malformed.");
  }
  if (used_refresh_.contains(token)) {
    return token_error(res, "invalid_grant", 50173,
                       "The provided grant has expired due to it being revoked, a fresh auth "
                       "token is needed. The refresh token was already exchanged for a new "
                       "one.");
  }
  // A refresh token of the sandbox's own shape is taken even when this run did not issue it, so
  // that a connection survives a restart of `make run`; its scope is then the one asked for.
  std::string scope = req.get_param_value("scope");
  if (scope.empty()) {
    const auto issued = refresh_.find(token);
    scope = issued == refresh_.end() ? "openid profile offline_access" : issued->second;
  }
  // Rotation: a token is used up only when a new one replaces it.
  if (issue_tokens(res, "refresh_token", scope, client_id)) used_refresh_.insert(token);
}

bool Identity::issue_tokens(httplib::Response& res, const std::string& grant,
                            const std::string& scope, const std::string& client_id) {
  const TokenReplyOptions options = next_reply_.take(grant);
  const int lifetime = options.expires_in.value_or(kDefaultLifetime);
  const std::vector<std::string> scopes = split(scope, ' ');
  auto has = [&](std::string_view s) {
    return std::find(scopes.begin(), scopes.end(), s) != scopes.end();
  };
  std::string granted;
  for (const std::string& s : scopes) {
    if (s == "offline_access") continue;
    granted += (granted.empty() ? "" : " ") + s;
  }
  Json reply{{"token_type", "Bearer"},
             {"scope", granted},
             {"expires_in", lifetime},
             {"ext_expires_in", lifetime},
             {"access_token", access_token(scopes, lifetime, client_id)}};
  bool rotated = false;
  if (has("offline_access") && !options.omits("refresh_token")) {
    const std::string refresh = mint_refresh_token(client_id);
    refresh_[refresh] = scope;
    reply["refresh_token"] = refresh;
    rotated = true;
  }
  if (has("openid") && !options.omits("id_token")) reply["id_token"] = id_token(client_id);
  reply_json(res, reply);
  return rotated;
}

std::string Identity::issuer() const {
  return context_.base_url() + "/" + account_.tenant + "/v2.0";
}

std::string Identity::id_token(const std::string& client_id) const {
  const long long now = unix_seconds(SystemClock::now());
  return sandbox_jwt(Json{{"typ", "JWT"}, {"alg", "RS256"}, {"kid", "sandbox-signing-key"}},
                     Json{{"aud", client_id},
                          {"iss", issuer()},
                          {"iat", now},
                          {"nbf", now},
                          {"exp", now + 3600},
                          {"name", account_.name},
                          {"oid", account_.oid},
                          {"preferred_username", account_.mail},
                          {"rh", "0.A" + base64url(random_bytes(24))},
                          {"sub", base64url(sha256(account_.oid + client_id))},
                          {"tid", account_.tenant},
                          {"uti", base64url(random_bytes(16))},
                          {"ver", "2.0"}});
}

std::string Identity::access_token(const std::vector<std::string>& scopes, int lifetime,
                                   const std::string& client_id) const {
  const long long now = unix_seconds(SystemClock::now());
  std::string scp;
  for (const std::string& s : scopes) {
    if (s == "offline_access") continue;
    scp += (scp.empty() ? "" : " ") + permission_name(s);
  }
  const auto space = account_.name.find(' ');
  return sandbox_jwt(
      Json{{"typ", "JWT"},
           {"nonce", base64url(random_bytes(32))},
           {"alg", "RS256"},
           {"x5t", "sandbox-signing-key"},
           {"kid", "sandbox-signing-key"}},
      Json{{"aud", kGraphAudience},
           {"iss", context_.base_url() + "/" + account_.tenant + "/"},
           {"iat", now},
           {"nbf", now},
           {"exp", now + lifetime},
           {"acct", 0},
           {"app_displayname", account_.app_name},
           {"appid", client_id},
           {"family_name", space == std::string::npos ? "" : account_.name.substr(space + 1)},
           {"given_name", account_.name.substr(0, space)},
           {"idtyp", "user"},
           {"name", account_.name},
           {"oid", account_.oid},
           {"scp", scp},
           {"sub", base64url(sha256(account_.oid))},
           {"tid", account_.tenant},
           {"unique_name", account_.mail},
           {"upn", account_.mail},
           {"ver", "1.0"}});
}

std::string Identity::mint_refresh_token(const std::string& client_id) {
  const std::string body = "0.A" + base64url(random_bytes(96));
  return body + "." + base64url(sandbox_mac(body + "|" + client_id));
}

std::optional<std::string> Identity::refresh_token_client(const std::string& token) {
  const std::size_t dot = token.rfind('.');
  if (!token.starts_with("0.A") || dot == std::string::npos || dot <= 3) return std::nullopt;
  const std::string body = token.substr(0, dot), mac = token.substr(dot + 1);
  for (const Registration& app : kRegistrations) {
    if (same_text(mac, base64url(sandbox_mac(body + "|" + std::string(app.client_id))))) {
      return std::string(app.client_id);
    }
  }
  // Minted before the sandbox told apps apart: the app's own registration's.
  if (same_text(mac, base64url(sandbox_mac(body)))) return std::string(kClientId);
  return std::nullopt;
}

}  // namespace pellora::sandbox::microsoft
