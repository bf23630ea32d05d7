// Atlassian's authorisation server: the consent page, the JSON token endpoint with the client
// secret, and rotating refresh tokens with their reuse interval.
#include "atlassian/sign_in.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <string_view>

#include "core/crypto.hpp"
#include "core/html.hpp"
#include "core/text.hpp"

namespace pellora::sandbox::atlassian {
namespace {

// The OAuth 2.0 (3LO) apps: the app's own registration in its sandbox flavour, and a second one a
// person created in the developer console and typed into Settings. Each has its own secret, from
// the setting named here; codes and refresh tokens serve only the app they were issued to.
struct App {
  std::string_view client_id, secret_setting;
};
constexpr App kApps[] = {{"SbxPelloraAtlassianClient0000001", "client-secret"},
                         {"SbxPelloraAtlassianClient0000002", "client-secret-2"}};
constexpr std::string_view kRedirectUri = "http://localhost:17654/callback";
// Atlassian's leeway for using a rotated refresh token again: 10 minutes ("Deprecating persistent
// refresh tokens", developer community notice, and the OAuth 2.0 (3LO) apps page). A reuse after
// it invalidates every refresh token of the sign-in.
constexpr std::chrono::seconds kReuseLeeway{600};

bool known_app(std::string_view client_id) {
  for (const App& app : kApps) {
    if (app.client_id == client_id) return true;
  }
  return false;
}
constexpr std::string_view kAudience = "api.atlassian.com";
constexpr int kDefaultLifetime = 3600;

// The scopes the app's registration holds, with the consent page's line for each. A request for
// any other scope is refused before the page, as the authorisation server does.
const std::map<std::string, std::string, std::less<>> kScopeTexts = {
    {"offline_access", "Keep access to the data you gave it access to, while you are away"},
    {"read:jira-work", "View Jira issue data"},
    {"read:jira-user", "View user profiles"},
    {"write:jira-work", "Create and manage issues"},
    {"read:confluence-content.summary", "Read a summary of your Confluence content"},
    {"read:confluence-user", "View user details"},
    {"write:confluence-content", "Create pages, blog posts, comments and questions"},
    {"search:confluence", "Search Confluence content and space summaries"},
    // Granular: the only scope Confluence's v2 footer comments take.
    {"write:comment:confluence", "Create and update comments"},
};

void sign_in_error(httplib::Response& res, const std::string& title, const std::string& message) {
  reply_error_page(res, 400, "Atlassian", title, message);
}

void token_error(httplib::Response& res, int status, const char* error,
                 const std::string& description) {
  reply_json(res, Json{{"error", error}, {"error_description", description}}, status);
}

}  // namespace

SignIn::SignIn(const Context& context, Store& store)
    : context_(context),
      store_(store),
      consent_(ConsentFlow::Hooks{[this](const AuthRequest& r) { return allow(r); },
                                  [](const AuthRequest& r) {
                                    return error_redirect(r.redirect_uri, r.state, "access_denied",
                                                          "User did not authorize the request");
                                  },
                                  [this](const AuthRequest& r) { return page(r); }, "Atlassian"}),
      reuse_leeway_(kReuseLeeway) {
  for (const App& app : kApps) {
    // Without a secret from outside, one nobody knows: the app is then refused, as the real
    // server refuses a wrong secret.
    std::string secret = context.setting(std::string(app.secret_setting)).value_or("");
    if (secret.empty()) secret = hex(random_bytes(32));
    client_secrets_[std::string(app.client_id)] = secret;
  }
}

void SignIn::reset_reuse_leeway() { reuse_leeway_ = kReuseLeeway; }

void SignIn::reset() {
  codes_.clear();
  consent_.clear();
  used_refresh_.clear();
  store_.revoked_families.clear();
  reuse_leeway_ = kReuseLeeway;
  next_reply_.clear();
}

void SignIn::authorize(const httplib::Request& req, httplib::Response& res) {
  const std::string client_id = req.get_param_value("client_id");
  if (!known_app(client_id)) {
    return sign_in_error(res, "Something went wrong",
                         "The app you are trying to use does not exist or is no longer "
                         "available (client_id '" +
                             client_id + "').");
  }
  AuthRequest request{client_id,
                      req.get_param_value("redirect_uri"),
                      req.get_param_value("scope"),
                      req.get_param_value("state"),
                      "",
                      ""};
  if (request.redirect_uri != kRedirectUri) {
    return sign_in_error(res, "Something went wrong",
                         "The redirect_uri '" + request.redirect_uri +
                             "' is not one of the callback URLs of this app.");
  }
  // Past this point the redirect URI is the app's own, so errors go back to it.
  auto refuse = [&](const char* error, const std::string& description) {
    redirect_error(res, request.redirect_uri, request.state, error, description);
  };
  if (req.get_param_value("audience") != kAudience) {
    return refuse("invalid_request", "audience must be \"" + std::string(kAudience) + "\"");
  }
  const std::string response_type = req.get_param_value("response_type");
  if (response_type != "code") {
    return refuse("unsupported_response_type",
                  "Unsupported response_type: \"" + response_type + "\"");
  }
  const std::vector<std::string> scopes = split(request.scope, ' ');
  if (scopes.empty()) return refuse("invalid_scope", "scope is required");
  std::string unknown;
  for (const std::string& scope : scopes) {
    if (!kScopeTexts.contains(scope)) unknown += (unknown.empty() ? "" : ", ") + scope;
  }
  if (!unknown.empty()) {
    return sign_in_error(
        res, "Something went wrong",
        "This app has requested scopes that have not been added to the app: " + unknown + ".");
  }
  consent_.answer(context_.approve_mode(), request, "/authorize", res);
}

std::string SignIn::allow(const AuthRequest& request) {
  const std::string code = base64url(random_bytes(33));
  codes_.add(code, request);
  return redirect_with(request.redirect_uri, {{"code", code}, {"state", request.state}});
}

ConsentPage SignIn::page(const AuthRequest& request) const {
  ConsentPage page;
  page.provider = "Atlassian";
  page.heading = store_.app_name + " is requesting access to your Atlassian account";
  page.account = store_.user.name + " · " + store_.user.email;
  page.scopes_title = store_.app_name + " would like to:";
  for (const std::string& scope : split(request.scope, ' ')) {
    const auto text = kScopeTexts.find(scope);
    page.scopes.push_back(text == kScopeTexts.end() ? scope : text->second);
  }
  std::string sites;
  for (const std::string& id : store_.accessible) {
    if (const Site* s = store_.find_site(id)) sites += (sites.empty() ? "" : ", ") + s->name;
  }
  page.scopes.push_back("Use the app on: " + (sites.empty() ? std::string("no site") : sites));
  page.return_to = request.redirect_uri;
  return page;
}

// The documented form is JSON; form fields are taken too, as the server takes them.
void SignIn::token(const httplib::Request& req, httplib::Response& res) {
  Json body = Json::object();
  if (req.get_header_value("Content-Type").starts_with("application/json")) {
    body = body_json(req);
    if (!body.is_object()) {
      return token_error(res, 400, "invalid_request", "The request body is not a JSON object");
    }
  } else {
    for (const auto& [name, value] : req.params) {
      if (!body.contains(name)) body[name] = value;
    }
  }
  auto field = [&](const char* name) { return json_text(body, name); };
  const std::string grant = field("grant_type");
  if (grant.empty()) {
    return token_error(res, 400, "invalid_request", "Missing required parameter: grant_type");
  }
  if (grant != "authorization_code" && grant != "refresh_token") {
    return token_error(res, 403, "unsupported_grant_type", "Unsupported grant type: " + grant);
  }
  if (field("client_id").empty()) {
    return token_error(res, 400, "invalid_request", "Missing required parameter: client_id");
  }
  // The id and the secret are checked together, and the same refusal says nothing about which.
  const std::string client_id = field("client_id");
  const auto secret = client_secrets_.find(client_id);
  if (secret == client_secrets_.end() || !same_text(field("client_secret"), secret->second)) {
    return token_error(res, 401, "access_denied", "Unauthorized");
  }
  if (grant == "authorization_code") {
    return redeem_code(res, client_id, field("code"), field("redirect_uri"));
  }
  redeem_refresh(res, client_id, field("refresh_token"));
}

void SignIn::redeem_code(httplib::Response& res, const std::string& client_id,
                         const std::string& code, const std::string& redirect_uri) {
  if (code.empty()) {
    return token_error(res, 400, "invalid_request", "Missing required parameter: code");
  }
  const auto request = codes_.redeem(code);
  // Another app's code is as good as none.
  if (!request || request->client_id != client_id) {
    return token_error(res, 403, "invalid_grant", "Invalid authorization code");
  }
  if (redirect_uri != request->redirect_uri) {
    return token_error(res, 403, "invalid_grant",
                       "The redirect_uri does not match the one the authorization code was "
                       "issued to");
  }
  issue_tokens(res, "authorization_code", request->scope, client_id, uuid_text(random_bytes(16)));
}

void SignIn::redeem_refresh(httplib::Response& res, const std::string& client_id,
                            const std::string& token) {
  if (token.empty()) {
    return token_error(res, 400, "invalid_request", "Missing required parameter: refresh_token");
  }
  auto refuse = [&res] {
    token_error(res, 403, "invalid_grant", "Unknown or invalid refresh token.");
  };
  // A refresh token of the sandbox's own making is taken also when an earlier run issued it,
  // so that a connection survives a restart; its scope, app and family travel inside it. One
  // from before apps were told apart is the first app's, and its own family.
  const auto claims = sandbox_jwt_payload(token);
  if (!claims || !claims->value("refresh", false) || !claims->value("scope", Json()).is_string() ||
      !claims->value("jti", Json()).is_string() ||
      claims->value("client_id", std::string(kApps[0].client_id)) != client_id) {
    return refuse();
  }
  const std::string jti = claims->value("jti", "");
  const std::string family = claims->value("fam", jti);
  if (store_.revoked_families.contains(family)) return refuse();
  const TimePoint now = SystemClock::now();
  if (const auto used = used_refresh_.find(jti); used != used_refresh_.end()) {
    // Within the leeway a rotated token still works (a retry after a lost answer); after it,
    // the reuse looks like theft and the whole sign-in's tokens go.
    if (now - used->second > reuse_leeway_) {
      store_.revoked_families.insert(family);
      return refuse();
    }
  }
  // Rotation: a token is used up only when a new one replaces it; its first use starts the leeway.
  if (issue_tokens(res, "refresh_token", claims->value("scope", ""), client_id, family)) {
    used_refresh_.emplace(jti, now);
  }
}

bool SignIn::issue_tokens(httplib::Response& res, const std::string& grant,
                          const std::string& scope, const std::string& client_id,
                          const std::string& family) {
  const TokenReplyOptions options = next_reply_.take(grant);
  const int lifetime = options.expires_in.value_or(kDefaultLifetime);
  const long long now = unix_seconds(SystemClock::now());
  const Json header{{"kid", "sandbox-signing-key"}, {"typ", "JWT"}, {"alg", "RS256"}};
  Json reply{{"access_token", sandbox_jwt(header, Json{{"jti", uuid_text(random_bytes(16))},
                                                       {"iss", context_.base_url()},
                                                       {"sub", store_.user.account_id},
                                                       {"aud", kAudience},
                                                       {"client_id", client_id},
                                                       {"fam", family},
                                                       {"iat", now},
                                                       {"nbf", now},
                                                       {"exp", now + lifetime},
                                                       {"scope", scope}})},
             {"expires_in", lifetime},
             {"token_type", "Bearer"}};
  const std::vector<std::string> scopes = split(scope, ' ');
  bool rotated = false;
  if (std::find(scopes.begin(), scopes.end(), "offline_access") != scopes.end() &&
      !options.omits("refresh_token")) {
    reply["refresh_token"] = sandbox_jwt(header, Json{{"jti", uuid_text(random_bytes(16))},
                                                      {"sub", store_.user.account_id},
                                                      {"client_id", client_id},
                                                      {"fam", family},
                                                      {"iat", now},
                                                      {"refresh", true},
                                                      {"scope", scope}});
    rotated = true;
  }
  reply["scope"] = scope;
  reply_json(res, reply);
  return rotated;
}

}  // namespace pellora::sandbox::atlassian
