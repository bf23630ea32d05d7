// Microsoft on loopback: the identity platform's authorise page and token endpoint
// (authorisation code with PKCE, rotating refresh tokens) and the Graph mail calls the app makes
// (the inbox's messages, replying to one), over the mailbox in fixtures/microsoft.json.
#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "core/html.hpp"
#include "core/http.hpp"
#include "core/oauth.hpp"
#include "core/sandbox.hpp"
#include "core/text.hpp"
#include "core/text/percent.hpp"
#include "core/tokens.hpp"
#include "microsoft/mail_query.hpp"
#include "providers.hpp"

namespace pellora::sandbox {
namespace {

// The app's registration in its sandbox flavour.
constexpr std::string_view kClientId = "7d5e2c1a-0b4f-4c3e-9a8d-5f6e7d8c9b0a";
constexpr std::string_view kRedirectUri = "http://localhost:17653/callback";
constexpr int kDefaultLifetime = 3599;
constexpr std::string_view kGraphAudience = "00000003-0000-0000-c000-000000000000";
constexpr const char* kGraphJson =
    "application/json;odata.metadata=minimal;odata.streaming=true;IEEE754Compatible=false;"
    "charset=utf-8";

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

// The message properties Graph knows, in the order it writes them.
const std::vector<std::string> kMessageProperties = {
    "createdDateTime",
    "lastModifiedDateTime",
    "changeKey",
    "categories",
    "receivedDateTime",
    "sentDateTime",
    "hasAttachments",
    "internetMessageId",
    "subject",
    "bodyPreview",
    "importance",
    "parentFolderId",
    "conversationId",
    "conversationIndex",
    "isDeliveryReceiptRequested",
    "isReadReceiptRequested",
    "isRead",
    "isDraft",
    "webLink",
    "inferenceClassification",
    "body",
    "sender",
    "from",
    "toRecipients",
    "ccRecipients",
    "bccRecipients",
    "replyTo",
    "flag",
};

struct Mail {
  std::string id, subject, from_name, from_address, preview, conversation_id, importance;
  TimePoint received;
  bool is_read = false;
  bool has_attachments = false;
};

struct Reply {
  std::string message_id, comment, at;
};

// "https://graph.microsoft.com/Mail.Read" -> "Mail.Read"
std::string permission_name(const std::string& scope) {
  return scope.substr(scope.rfind('/') == std::string::npos ? 0 : scope.rfind('/') + 1);
}

void graph_error(httplib::Response& res, int status, const std::string& code,
                 const std::string& message) {
  const std::string now = iso_seconds(SystemClock::now());
  reply_json(res,
             Json{{"error",
                   {{"code", code},
                    {"message", message},
                    {"innerError",
                     {{"date", now.substr(0, now.size() - 1)},
                      {"request-id", uuid_text(random_bytes(16))},
                      {"client-request-id", uuid_text(random_bytes(16))}}}}}},
             status, kGraphJson);
}

class Microsoft final : public Provider {
 public:
  explicit Microsoft(const Context& context)
      : context_(context),
        consent_(ConsentFlow::Hooks{
            [this](const AuthRequest& r) { return allow(r); },
            [](const AuthRequest& r) {
              return error_redirect(r.redirect_uri, r.state, "access_denied",
                                    "AADSTS65004: User declined to consent to access the app.");
            },
            [this](const AuthRequest& r) { return page(r); }, "Microsoft"}) {}

  void reset(const FixtureClock& clock) override {
    const Json f = Json::parse(fixture_text("microsoft.json"));
    tenant_ = f["tenantId"];
    oid_ = f["user"]["oid"];
    name_ = f["user"]["name"];
    mail_ = f["user"]["mail"];
    job_title_ = f["user"]["jobTitle"];
    phones_ = f["user"]["businessPhones"];
    mobile_ = f["user"]["mobilePhone"];
    office_ = f["user"]["officeLocation"];
    app_name_ = f["appName"];
    mails_.clear();
    for (const Json& m : f["messages"]) {
      mails_.push_back(Mail{m["id"], m["subject"], m["from"]["name"], m["from"]["address"],
                            m["bodyPreview"], m["conversationId"], m.value("importance", "normal"),
                            std::chrono::floor<std::chrono::seconds>(
                                clock.minutes_ago(m["minutesAgo"].get<double>())),
                            m["isRead"], m.value("hasAttachments", false)});
    }
    replies_.clear();
    codes_.clear();
    consent_.clear();
    refresh_.clear();
    used_refresh_.clear();
    next_reply_.clear();
  }

  void install(Routes& routes) override {
    const std::string tenant = R"(/(common|organizations|consumers|[0-9a-f-]{36}))";
    routes.get(tenant + "/oauth2/v2.0/authorize",
               [this](const auto& req, auto& res) { authorize(req, res); });
    routes.post(tenant + "/oauth2/v2.0/authorize",
                [this](const auto& req, auto& res) { consent_.decide(req, res); });
    routes.post(tenant + "/oauth2/v2.0/token",
                [this](const auto& req, auto& res) { token(req, res); });
    routes.get("/v1.0/me", [this](const auto& req, auto& res) { me(req, res); });
    routes.get("/v1.0/me/mailFolders/inbox/messages",
               [this](const auto& req, auto& res) { list(req, res); });
    routes.post(R"(/v1\.0/me/messages/.+/reply)",
                [this](const auto& req, auto& res) { reply(req, res); });
    routes.any(R"(/v1\.0/.*)", [](const httplib::Request& req, httplib::Response& res) {
      const std::string path = req.path;
      graph_error(res, 400, "BadRequest",
                  "Resource not found for the segment '" + path.substr(path.rfind('/') + 1) + "'.");
    });
    routes.get("/owa/", [this](const auto& req, auto& res) { mail_page(req, res); });
  }

  std::expected<Json, std::string> add_item(const Json& item) override {
    auto text = [&](const char* name, const Json& from) -> std::optional<std::string> {
      if (!from.contains(name)) return std::string();
      return json_string(from, name);
    };
    if (!item.contains("from") || !item["from"].is_object()) {
      return std::unexpected("`from` must be an object with `name` and `address`");
    }
    const auto subject = text("subject", item), preview = text("bodyPreview", item),
               conversation = text("conversationId", item), name = text("name", item["from"]),
               address = text("address", item["from"]);
    if (!subject || !preview || !conversation || !name || !address) {
      return std::unexpected(
          "`subject`, `bodyPreview`, `conversationId`, `from.name` and "
          "`from.address` must be texts");
    }
    Mail mail{new_message_id(),
              *subject,
              *name,
              *address,
              *preview,
              conversation->empty() ? "AAQkAGI2" + base64(random_bytes(49)) : *conversation,
              "normal",
              std::chrono::floor<std::chrono::seconds>(SystemClock::now()),
              item.value("isRead", false),
              false};
    mails_.push_back(mail);
    return message_json(mail, {});
  }

  Json items() const override {
    Json messages = Json::array();
    for (const Mail& m : mails_) messages.push_back(message_json(m, {}));
    Json replies = Json::array();
    for (const Reply& r : replies_) {
      replies.push_back(Json{{"messageId", r.message_id}, {"comment", r.comment}, {"at", r.at}});
    }
    return Json{{"user", {{"id", oid_}, {"displayName", name_}, {"mail", mail_}}},
                {"messages", messages},
                {"replies", replies}};
  }

  std::optional<ControlReply> control(const std::string& method, const std::string& name,
                                      const Json& body) override {
    if (name != "tokens") return std::nullopt;
    return next_reply_.control(method, body);
  }

 private:
  // --- sign-in ---------------------------------------------------------------------------

  void authorize(const httplib::Request& req, httplib::Response& res) {
    const std::string client_id = req.get_param_value("client_id");
    if (client_id.empty()) {
      return sign_in_error(res,
                           "AADSTS900144: The request body must contain the following "
                           "parameter: 'client_id'.");
    }
    if (client_id != kClientId) {
      return sign_in_error(
          res, "AADSTS700016: Application with identifier '" + client_id +
                   "' was not found in the directory '" + tenant_ +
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
    if (request.redirect_uri != kRedirectUri) {
      return sign_in_error(res, "AADSTS50011: The redirect URI '" + request.redirect_uri +
                                    "' specified in the request does not match the redirect "
                                    "URIs configured for the application '" +
                                    client_id + "'.");
    }
    auto refuse = [&](const char* error, const std::string& description) {
      redirect_error(res, request.redirect_uri, request.state, error, description);
    };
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

  static void sign_in_error(httplib::Response& res, const std::string& message) {
    reply_error_page(res, 400, "Microsoft", "Sorry, but we're having trouble signing you in.",
                     message);
  }

  std::string allow(const AuthRequest& request) {
    const std::string code = "0.A" + base64url(random_bytes(96));
    codes_.add(code, request);
    return redirect_with(request.redirect_uri, {{"code", code}, {"state", request.state}});
  }

  ConsentPage page(const AuthRequest& request) const {
    ConsentPage page;
    page.provider = "Microsoft";
    page.heading = "Permissions requested: " + app_name_;
    page.account = name_ + " · " + mail_;
    page.scopes_title = "This app would like to:";
    for (const std::string& scope : split(request.scope, ' ')) {
      const auto text = kScopeTexts.find(permission_name(scope));
      page.scopes.push_back(text == kScopeTexts.end() ? scope : text->second);
    }
    page.return_to = request.redirect_uri;
    return page;
  }

  // An identity platform error: the JSON shape and 400 of its token endpoint.
  void token_error(httplib::Response& res, const char* error, int code, const std::string& message,
                   int status = 400) const {
    const std::string trace = uuid_text(random_bytes(16)),
                      correlation = uuid_text(random_bytes(16));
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

  void token(const httplib::Request& req, httplib::Response& res) {
    auto missing = [&](const char* name) {
      token_error(
          res, "invalid_request", 900144,
          std::string("The request body must contain the following parameter: '") + name + "'.");
    };
    const std::string grant = req.get_param_value("grant_type");
    if (grant.empty()) return missing("grant_type");
    const std::string client_id = req.get_param_value("client_id");
    if (client_id.empty()) return missing("client_id");
    if (client_id != kClientId) {
      return token_error(res, "unauthorized_client", 700016,
                         "Application with identifier '" + client_id +
                             "' was not found in the directory '" + tenant_ + "'.");
    }
    if (grant == "authorization_code") return redeem_code(req, res);
    if (grant == "refresh_token") return redeem_refresh(req, res);
    token_error(res, "unsupported_grant_type", 70003,
                "The app requested an unsupported grant type '" + grant + "'.");
  }

  void redeem_code(const httplib::Request& req, httplib::Response& res) {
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
    const std::string scope =
        req.has_param("scope") ? req.get_param_value("scope") : request->scope;
    issue_tokens(res, "authorization_code", scope);
  }

  void redeem_refresh(const httplib::Request& req, httplib::Response& res) {
    const std::string token = req.get_param_value("refresh_token");
    if (token.empty()) {
      return token_error(res, "invalid_request", 900144,
                         "The request body must contain the following parameter: "
                         "'refresh_token'.");
    }
    if (!is_refresh_token(token)) {
      return token_error(res, "invalid_grant", 9002313,
                         "Invalid request. Request is malformed or invalid.");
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
    if (issue_tokens(res, "refresh_token", scope)) used_refresh_.insert(token);
  }

  // Writes the token reply; true when it carries a new refresh token.
  bool issue_tokens(httplib::Response& res, const std::string& grant, const std::string& scope) {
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
               {"access_token", access_token(scopes, lifetime)}};
    bool rotated = false;
    if (has("offline_access") && !options.omits("refresh_token")) {
      const std::string refresh = mint_refresh_token();
      refresh_[refresh] = scope;
      reply["refresh_token"] = refresh;
      rotated = true;
    }
    if (has("openid") && !options.omits("id_token")) reply["id_token"] = id_token();
    reply_json(res, reply);
    return rotated;
  }

  // --- tokens ------------------------------------------------------------------------------

  std::string issuer() const { return context_.base_url() + "/" + tenant_ + "/v2.0"; }

  std::string id_token() const {
    const long long now = unix_seconds(SystemClock::now());
    return sandbox_jwt(Json{{"typ", "JWT"}, {"alg", "RS256"}, {"kid", "sandbox-signing-key"}},
                       Json{{"aud", kClientId},
                            {"iss", issuer()},
                            {"iat", now},
                            {"nbf", now},
                            {"exp", now + 3600},
                            {"name", name_},
                            {"oid", oid_},
                            {"preferred_username", mail_},
                            {"rh", "0.A" + base64url(random_bytes(24))},
                            {"sub", base64url(sha256(oid_ + std::string(kClientId)))},
                            {"tid", tenant_},
                            {"uti", base64url(random_bytes(16))},
                            {"ver", "2.0"}});
  }

  std::string access_token(const std::vector<std::string>& scopes, int lifetime) const {
    const long long now = unix_seconds(SystemClock::now());
    std::string scp;
    for (const std::string& s : scopes) {
      if (s == "offline_access") continue;
      scp += (scp.empty() ? "" : " ") + permission_name(s);
    }
    const auto space = name_.find(' ');
    return sandbox_jwt(
        Json{{"typ", "JWT"},
             {"nonce", base64url(random_bytes(32))},
             {"alg", "RS256"},
             {"x5t", "sandbox-signing-key"},
             {"kid", "sandbox-signing-key"}},
        Json{{"aud", kGraphAudience},
             {"iss", context_.base_url() + "/" + tenant_ + "/"},
             {"iat", now},
             {"nbf", now},
             {"exp", now + lifetime},
             {"acct", 0},
             {"app_displayname", app_name_},
             {"appid", kClientId},
             {"family_name", space == std::string::npos ? "" : name_.substr(space + 1)},
             {"given_name", name_.substr(0, space)},
             {"idtyp", "user"},
             {"name", name_},
             {"oid", oid_},
             {"scp", scp},
             {"sub", base64url(sha256(oid_))},
             {"tid", tenant_},
             {"unique_name", mail_},
             {"upn", mail_},
             {"ver", "1.0"}});
  }

  // Opaque like the platform's: "0.A", random bytes, ".", and the sandbox's MAC of the rest.
  static std::string mint_refresh_token() {
    const std::string body = "0.A" + base64url(random_bytes(96));
    return body + "." + base64url(sandbox_mac(body));
  }

  static bool is_refresh_token(const std::string& token) {
    const std::size_t dot = token.rfind('.');
    return token.starts_with("0.A") && dot != std::string::npos && dot > 3 &&
           same_text(token.substr(dot + 1), base64url(sandbox_mac(token.substr(0, dot))));
  }

  // Why Graph refuses the request's bearer token; nullopt when it may pass. Any access token
  // the sandbox minted passes until its `exp`, whether or not this run minted it.
  std::optional<std::string> token_problem(const httplib::Request& req) const {
    const std::string token = bearer_token(req);
    if (token.empty()) return "Access token is empty.";
    const std::size_t first = token.find('.'), last = token.rfind('.');
    if (first == std::string::npos || first == last) {
      return "IDX14100: JWT is not well formed, there are no dots (.).";
    }
    // The MAC holds only for a payload the sandbox wrote.
    const auto claims = sandbox_jwt_payload(token);
    if (!claims) return "Access token validation failure.";
    if (!claims->contains("exp") || !(*claims)["exp"].is_number_integer() ||
        (*claims)["exp"].get<long long>() <= unix_seconds(SystemClock::now())) {
      return "Access token has expired or is not yet valid.";
    }
    return std::nullopt;
  }

  bool authorised(const httplib::Request& req, httplib::Response& res) const {
    const auto problem = token_problem(req);
    if (!problem) return true;
    res.set_header("WWW-Authenticate", "Bearer realm=\"\", authorization_uri=\"" +
                                           context_.base_url() +
                                           "/common/oauth2/authorize\", client_id=\"" +
                                           std::string(kGraphAudience) + "\"");
    graph_error(res, 401, "InvalidAuthenticationToken", *problem);
    return false;
  }

  // --- Graph -------------------------------------------------------------------------------

  void me(const httplib::Request& req, httplib::Response& res) const {
    if (!authorised(req, res)) return;
    const auto space = name_.find(' ');
    reply_json(res,
               Json{{"@odata.context", context_.base_url() + "/v1.0/$metadata#users/$entity"},
                    {"businessPhones", phones_},
                    {"displayName", name_},
                    {"givenName", name_.substr(0, space)},
                    {"jobTitle", job_title_},
                    {"mail", mail_},
                    {"mobilePhone", mobile_},
                    {"officeLocation", office_},
                    {"preferredLanguage", "en-GB"},
                    {"surname", space == std::string::npos ? "" : name_.substr(space + 1)},
                    {"userPrincipalName", mail_},
                    {"id", oid_}},
               200, kGraphJson);
  }

  void list(const httplib::Request& req, httplib::Response& res) const {
    if (!authorised(req, res)) return;
    const auto query = microsoft::read_mail_query(req, kMessageProperties);
    if (!query) return graph_error(res, 400, query.error().code, query.error().message);
    const auto& select = query->select;
    const bool ascending = query->ascending;

    std::vector<const Mail*> found;
    for (const Mail& m : mails_) {
      if (microsoft::matches(*query, {m.is_read, m.conversation_id, m.importance, m.received})) {
        found.push_back(&m);
      }
    }
    std::stable_sort(found.begin(), found.end(), [ascending](const Mail* a, const Mail* b) {
      return ascending ? a->received < b->received : a->received > b->received;
    });
    Json value = Json::array();
    const std::size_t begin = std::min(found.size(), static_cast<std::size_t>(query->skip));
    const std::size_t end = std::min(found.size(), begin + static_cast<std::size_t>(query->top));
    for (std::size_t i = begin; i < end; ++i) value.push_back(message_json(*found[i], select));

    std::string context =
        context_.base_url() + "/v1.0/$metadata#users('" + oid_ + "')/mailFolders('inbox')/messages";
    if (!select.empty()) {
      std::string list;
      for (const std::string& s : select) list += (list.empty() ? "" : ",") + s;
      context += "(" + list + ")";
    }
    Json reply{{"@odata.context", context}, {"value", value}};
    if (end < found.size()) {
      std::string next = context_.base_url() + "/v1.0/me/mailFolders/inbox/messages?";
      for (const char* name : {"$filter", "$orderby", "$select"}) {
        if (req.has_param(name)) {
          next += httplib::detail::encode_query_param(name) + "=" +
                  httplib::detail::encode_query_param(req.get_param_value(name)) + "&";
        }
      }
      next += "%24top=" + std::to_string(query->top) + "&%24skip=" + std::to_string(end);
      reply["@odata.nextLink"] = next;
    }
    reply_json(res, reply, 200, kGraphJson);
  }

  void reply(const httplib::Request& req, httplib::Response& res) {
    if (!authorised(req, res)) return;
    // The id is one percent-encoded path segment; httplib's decoded path has lost where it ends
    // when the id holds a "/", so it is read from the target as it arrived.
    const std::string raw = raw_path(req);
    std::vector<std::string> segments;
    for (std::size_t begin = 0; begin <= raw.size();) {
      const std::size_t end = std::min(raw.find('/', begin), raw.size());
      segments.push_back(raw.substr(begin, end - begin));
      begin = end + 1;
    }
    // "", "v1.0", "me", "messages", <id>, "reply"
    if (segments.size() != 6) {
      return graph_error(res, 400, "BadRequest",
                         "Resource not found for the segment '" + segments.back() + "'.");
    }
    const std::string id = text::percent_decode(segments[4]);
    const auto mail =
        std::find_if(mails_.begin(), mails_.end(), [&](const Mail& m) { return m.id == id; });
    if (mail == mails_.end()) {
      return graph_error(res, 404, "ErrorItemNotFound",
                         "The specified object was not found in the store.");
    }
    const Json body = req.body.empty() ? Json::object() : body_json(req);
    if (!body.is_object() || (body.contains("comment") && !body["comment"].is_string())) {
      return graph_error(res, 400, "RequestBodyRead",
                         "The request body is not valid JSON or `comment` is not a string.");
    }
    replies_.push_back(Reply{id, body.value("comment", ""), iso_millis(SystemClock::now())});
    res.status = 202;
  }

  // A plain page for a message's webLink, so that opening it shows the mail.
  void mail_page(const httplib::Request& req, httplib::Response& res) const {
    const std::string id = req.get_param_value("ItemID");
    const auto mail =
        std::find_if(mails_.begin(), mails_.end(), [&](const Mail& m) { return m.id == id; });
    if (mail == mails_.end()) {
      return reply_error_page(res, 404, "Outlook", "The item couldn't be found",
                              "It may have been moved or deleted.");
    }
    const std::string from = mail->from_name.empty()
                                 ? mail->from_address
                                 : mail->from_name + " <" + mail->from_address + ">";
    const std::string subject = mail->subject.empty() ? "(no subject)" : mail->subject;
    res.set_content(plain_page(subject,
                               "<h1>" + escape_html(subject) + "</h1>\n<p><b>" + escape_html(from) +
                                   "</b><br>" + escape_html(iso_seconds(mail->received)) +
                                   "</p>\n<p>" + escape_html(mail->preview) + "</p>\n",
                               640),
                    kHtmlType);
  }

  // --- the mailbox -------------------------------------------------------------------------

  static std::string new_message_id() {
    // Graph ids are Base64 with "+", "/" and "=": the app must carry all three through.
    for (;;) {
      const std::string id = "AAMkAGI2" + base64(random_bytes(103));
      if (id.find('+') != std::string::npos && id.find('/') != std::string::npos) return id;
    }
  }

  Json message_json(const Mail& m, const std::vector<std::string>& select) const {
    const std::string digest = sha256(m.id);
    const Json from{{"emailAddress", {{"name", m.from_name}, {"address", m.from_address}}}};
    const std::string domain = m.from_address.substr(m.from_address.find('@') + 1);
    const Json all{
        {"createdDateTime", iso_seconds(m.received)},
        {"lastModifiedDateTime", iso_seconds(m.received + std::chrono::seconds(2))},
        {"changeKey", "CQAAABYAAAD" + base64(digest.substr(0, 12))},
        {"categories", Json::array()},
        {"receivedDateTime", iso_seconds(m.received)},
        {"sentDateTime", iso_seconds(m.received - std::chrono::seconds(1))},
        {"hasAttachments", m.has_attachments},
        {"internetMessageId", "<" + hex(digest.substr(0, 12)) + "@" + domain + ">"},
        {"subject", m.subject},
        {"bodyPreview", m.preview},
        {"importance", m.importance},
        {"parentFolderId", "AQMkAGI2AAAuAAADbAVxgR6rBkyqqjLXsBNLtAEA1pmbZsv0TUu0AAACAQwAAAA="},
        {"conversationId", m.conversation_id},
        {"conversationIndex", base64(digest.substr(10, 22))},
        {"isDeliveryReceiptRequested", false},
        {"isReadReceiptRequested", false},
        {"isRead", m.is_read},
        {"isDraft", false},
        {"webLink", context_.base_url() +
                        "/owa/?ItemID=" + httplib::detail::encode_query_param(m.id) +
                        "&exvsurl=1&viewmodel=ReadMessageItem"},
        {"inferenceClassification", "focused"},
        {"body", {{"contentType", "text"}, {"content", m.preview}}},
        {"sender", from},
        {"from", from},
        {"toRecipients", {{{"emailAddress", {{"name", name_}, {"address", mail_}}}}}},
        {"ccRecipients", Json::array()},
        {"bccRecipients", Json::array()},
        {"replyTo", Json::array()},
        {"flag", {{"flagStatus", "notFlagged"}}}};
    Json out{{"@odata.etag", "W/\"CQAAABYAAAD" + base64(digest.substr(0, 12)) + "\""},
             {"id", m.id}};
    for (const std::string& property : kMessageProperties) {
      if (select.empty() || std::find(select.begin(), select.end(), property) != select.end()) {
        out[property] = all[property];
      }
    }
    return out;
  }

  const Context& context_;
  ConsentFlow consent_;
  CodeBook codes_;
  std::map<std::string, std::string> refresh_;  // issued refresh token -> scope
  std::set<std::string> used_refresh_;
  NextTokenReply next_reply_{{"id_token", "refresh_token"}};
  std::string tenant_, oid_, name_, mail_, job_title_, app_name_, mobile_, office_;
  Json phones_;
  std::vector<Mail> mails_;
  std::vector<Reply> replies_;
};

}  // namespace

std::unique_ptr<Provider> make_microsoft_provider(const Context& context) {
  return std::make_unique<Microsoft>(context);
}

}  // namespace pellora::sandbox
