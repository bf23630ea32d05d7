// Slack on loopback: the OAuth v2 authorise page and the Web API methods the app calls
// (oauth.v2.access, search.messages, users.info, conversations.members, chat.postMessage), over the
// workspace and the app registrations in fixtures/slack.json.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <expected>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/cors.hpp"
#include "core/crypto.hpp"
#include "core/html.hpp"
#include "core/http.hpp"
#include "core/oauth.hpp"
#include "core/sandbox.hpp"
#include "core/text.hpp"
#include "providers.hpp"
#include "slack/limits.hpp"
#include "slack/tokens.hpp"

namespace pellora::sandbox {
namespace {

// What Slack's Web API sends a page on every /api/ answer, its preflights included: any origin, but
// only Slack's own tracing headers, so a page's fetch that sends Authorization (or a JSON body) is
// stopped at its preflight. The header values are those Slack's answers carry, as the official
// SDKs' debug logs and test fixtures record them (e.g. slackapi/python-slack-sdk issues); that
// Authorization is not among them is slackapi/node-slack-sdk issue #1505.
const CorsPolicy& web_api_cors() {
  static const CorsPolicy policy{
      "*",
      "slack-route, x-slack-version-ts, x-b3-traceid, x-b3-spanid, x-b3-parentspanid, "
      "x-b3-sampled, x-b3-flags",
      "", "x-slack-req-id, retry-after", 200};
  return policy;
}

// A desktop redirect in Slack's PKCE guide: a custom URI scheme, or `localhost` for an app that has
// PKCE on (both of the sandbox's registrations have).
bool desktop_redirect(const std::string& uri) {
  if (uri.starts_with("http://localhost:") || uri.starts_with("http://localhost/")) return true;
  const std::size_t colon = uri.find("://");
  const std::string scheme = lower(uri.substr(0, colon == std::string::npos ? 0 : colon));
  return !scheme.empty() && scheme != "http" && scheme != "https";
}

// One app registration: its client id, the app id Slack names it by, its name on the consent page.
struct App {
  std::string client_id, app_id, name;
};

const std::map<std::string, std::string, std::less<>> kScopeTexts = {
    {"search:read", "Search your workspace's content"},
    {"channels:history", "View messages and other content in public channels you are in"},
    {"groups:history", "View messages and other content in private channels you are in"},
    {"im:history", "View messages and other content in your direct messages"},
    {"mpim:history", "View messages and other content in your group direct messages"},
    {"users:read", "View people in your workspace"},
    {"mpim:read", "View basic information about group direct messages that you're in"},
    {"chat:write", "Send messages on your behalf"},
};

struct User {
  std::string id, name, real_name, display_name, title, email, tz;
  bool is_admin = false;
};

// A conversation: a channel (public or private), a direct message ("im", with `peer` the other
// person) or a group conversation ("mpim"). A channel without listed members has everyone.
struct Channel {
  std::string id, name, purpose;
  bool is_private = false;
  std::string kind;
  std::string peer;
  std::vector<std::string> members;
};

// A bot's post has no `user` and its name as `username`; an app's words may be in its attachments
// or blocks only.
struct Message {
  std::string channel, user, text, ts, thread_ts, iid;
  std::string username;
  Json attachments = Json::array();
  Json blocks = Json::array();
};

// Whether `scope` (comma-separated, as granted) holds `wanted`.
bool has_scope(const std::string& scope, const std::string& wanted) {
  const std::vector<std::string> granted = split(scope, ',');
  return std::find(granted.begin(), granted.end(), wanted) != granted.end();
}

// What Slack's search reads of a message: its text, and the words and user mentions of its
// attachments and blocks.
void searchable_words(const Json& value, std::string& out) {
  if (value.is_array()) {
    for (const Json& item : value) searchable_words(item, out);
    return;
  }
  if (!value.is_object()) return;
  if (value.value("type", "") == "user" && value.contains("user_id") &&
      value["user_id"].is_string()) {
    out += " <@" + value["user_id"].get<std::string>() + ">";
  }
  for (const auto& [key, member] : value.items()) {
    if (member.is_string() && (key == "text" || key == "pretext" || key == "title" ||
                               key == "fallback" || key == "value")) {
      out += " " + member.get<std::string>();
    } else if (member.is_structured()) {
      searchable_words(member, out);
    }
  }
}

// A timestamp as seconds and microseconds, for ordering without float rounding.
using TsKey = std::pair<long long, long long>;
TsKey ts_key(const std::string& ts) {
  const std::size_t dot = ts.find('.');
  return {std::stoll(ts.substr(0, dot)),
          dot == std::string::npos ? 0 : std::stoll(ts.substr(dot + 1))};
}

std::string ts_text(long long seconds, int fraction) {
  char buffer[40];
  std::snprintf(buffer, sizeof buffer, "%lld.%06d", seconds, fraction);
  return buffer;
}

// A message's `iid`: a UUID that stays the same for the same timestamp.
std::string uuid_like(std::string_view seed) { return uuid_text(sha256(seed)); }

// The Web API's refusal: HTTP 200 (or the status given) with `ok` false and the error's name.
void slack_error(httplib::Response& res, const std::string& error, int status = 200) {
  reply_json(res, Json{{"ok", false}, {"error", error}}, status);
}

class Slack final : public Provider {
 public:
  explicit Slack(const Context& context)
      : context_(context),
        consent_(ConsentFlow::Hooks{[this](const AuthRequest& r) { return allow(r); },
                                    [](const AuthRequest& r) {
                                      return redirect_with(
                                          r.redirect_uri,
                                          {{"error", "access_denied"}, {"state", r.state}});
                                    },
                                    [this](const AuthRequest& r) { return page(r); }, "Slack"}) {}

  void reset(const FixtureClock& clock) override {
    const Json f = Json::parse(fixture_text("slack.json"));
    team_id_ = f["team"]["id"];
    team_name_ = f["team"]["name"];
    team_domain_ = f["team"]["domain"];
    apps_.clear();
    std::vector<std::string> client_ids;
    for (const Json& a : f["apps"]) {
      apps_.push_back(App{a["clientId"], a["appId"], a["name"]});
      client_ids.push_back(a["clientId"]);
    }
    redirect_uri_ = f["redirectUri"];
    signed_in_ = f["signedInUser"];
    users_.clear();
    for (const Json& u : f["users"]) {
      users_.push_back(User{u["id"], u["name"], u["realName"], u["displayName"], u["title"],
                            u["email"], u["tz"], u.value("isAdmin", false)});
    }
    channels_.clear();
    for (const Json& c : f["channels"]) {
      channels_.push_back(Channel{c["id"], c["name"], c["purpose"], c["isPrivate"],
                                  c.value("kind", "channel"), c.value("user", ""),
                                  c.value("members", std::vector<std::string>{})});
    }
    messages_.clear();
    std::map<std::string, std::size_t> keyed;
    int index = 0;
    for (const Json& m : f["messages"]) {
      Message message{m["channel"],
                      m["user"],
                      m["text"],
                      {},
                      {},
                      {},
                      m.value("username", ""),
                      m.value("attachments", Json::array()),
                      m.value("blocks", Json::array())};
      message.ts = ts_text(unix_seconds(clock.minutes_ago(m["minutesAgo"].get<double>())),
                           100 + 7 * index++);
      // Slack's ts is unique only within a channel: the fixtures hold two channels whose
      // messages share one.
      if (m.contains("sameTsAs")) message.ts = messages_[keyed.at(m["sameTsAs"])].ts;
      message.iid = uuid_like(message.channel + message.ts);
      if (m.contains("thread")) {
        Message& parent = messages_[keyed.at(m["thread"])];
        parent.thread_ts = parent.ts;
        message.thread_ts = parent.ts;
      }
      if (m.contains("key")) keyed[m["key"]] = messages_.size();
      messages_.push_back(std::move(message));
    }
    last_ts_ = {};
    tokens_.reset(std::move(client_ids));
    limits_.reset();
    codes_.clear();
    consent_.clear();
  }

  void install(Routes& routes) override {
    routes.get("/oauth/v2/authorize", [this](const auto& req, auto& res) { authorize(req, res); });
    routes.post("/oauth/v2/authorize",
                [this](const auto& req, auto& res) { consent_.decide(req, res); });
    routes.post("/api/oauth.v2.access", [this](const auto& req, auto& res) { access(req, res); });
    routes.get("/api/search.messages", [this](const auto& req, auto& res) { search(req, res); });
    routes.post("/api/search.messages", [this](const auto& req, auto& res) { search(req, res); });
    routes.get("/api/users.info", [this](const auto& req, auto& res) { user_info(req, res); });
    routes.post("/api/users.info", [this](const auto& req, auto& res) { user_info(req, res); });
    routes.get("/api/conversations.members",
               [this](const auto& req, auto& res) { members(req, res); });
    routes.post("/api/conversations.members",
                [this](const auto& req, auto& res) { members(req, res); });
    routes.post("/api/chat.postMessage", [this](const auto& req, auto& res) { post(req, res); });
    routes.any(R"(/api/.*)",
               [](const auto&, auto& res) { slack_error(res, "unknown_method", 404); });
    routes.get(R"(/archives/([A-Z0-9]+)/p(\d+))",
               [this](const auto& req, auto& res) { archive_page(req, res); });
  }

  std::optional<CorsPolicy> cors(const httplib::Request& req) const override {
    if (!req.path.starts_with("/api/")) return std::nullopt;
    return web_api_cors();
  }

  std::optional<ControlReply> control(const std::string& method, const std::string& name,
                                      const Json& body) override {
    if (name == "tokens") return tokens_.control(method, body);
    if (name == "limits") return limits_.control(method, body);
    return std::nullopt;
  }

  std::expected<Json, std::string> add_item(const Json& item) override {
    const Channel* channel = find_channel(item.value("channel", ""));
    if (channel == nullptr) return std::unexpected("`channel` must name a channel of the fixtures");
    if (find_user(item.value("user", "")) == nullptr) {
      return std::unexpected("`user` must name a user of the fixtures");
    }
    if (!item.contains("text") || !item["text"].is_string()) {
      return std::unexpected("`text` must be a text");
    }
    std::string thread_ts;
    if (item.contains("thread_ts")) {
      if (!item["thread_ts"].is_string()) return std::unexpected("`thread_ts` must be a text");
      thread_ts = item["thread_ts"];
    }
    return match_json(append(channel->id, item["user"], item["text"], thread_ts));
  }

  Json items() const override {
    Json messages = Json::array();
    for (const Message& m : messages_) messages.push_back(match_json(m));
    Json users = Json::array();
    for (const User& u : users_) users.push_back(user_json(u));
    Json channels = Json::array();
    for (const Channel& c : channels_) channels.push_back(channel_json(c));
    return Json{{"team", {{"id", team_id_}, {"name", team_name_}}},
                {"signedInUser", signed_in_},
                {"users", users},
                {"channels", channels},
                {"messages", messages}};
  }

 private:
  // --- sign-in ---------------------------------------------------------------------------

  void authorize(const httplib::Request& req, httplib::Response& res) {
    const std::string client_id = req.get_param_value("client_id");
    if (find_app(client_id) == nullptr) {
      return reply_error_page(res, 400, "Slack", "Invalid client_id parameter",
                              "This link does not belong to an app that can be installed. Ask "
                              "the app's developer for a new link.");
    }
    AuthRequest request{
        client_id,
        req.has_param("redirect_uri") ? req.get_param_value("redirect_uri") : redirect_uri_,
        req.get_param_value("user_scope"),
        req.get_param_value("state"),
        req.get_param_value("code_challenge"),
        req.get_param_value("code_challenge_method")};
    // Compared whole, port and all: Slack keeps no port-free match for loopback redirects.
    if (request.redirect_uri != redirect_uri_) {
      return reply_error_page(res, 400, "Slack", "redirect_uri did not match any configured URIs",
                              "Passed URI: " + request.redirect_uri);
    }
    const std::string bot_scope = req.get_param_value("scope");
    if (request.scope.empty() && bot_scope.empty()) {
      return redirect(res, redirect_with(request.redirect_uri,
                                         {{"error", "invalid_scope"}, {"state", request.state}}));
    }
    if (desktop_redirect(request.redirect_uri)) {
      // A desktop redirect must carry PKCE; RFC 7636 4.4.1 says how a server that requires it
      // answers a request without it.
      if (request.challenge.empty()) {
        return redirect_error(res, request.redirect_uri, request.state, "invalid_request",
                              "code challenge required");
      }
      // "Desktop redirects are not allowed to request bot scopes" (Slack's PKCE guide).
      if (!bot_scope.empty()) {
        return redirect_error(res, request.redirect_uri, request.state, "invalid_scope",
                              "Desktop redirects are not allowed to request bot scopes");
      }
    }
    if (!request.challenge.empty() && request.challenge_method != "S256") {
      return redirect(res, redirect_with(request.redirect_uri,
                                         {{"error", "invalid_request"}, {"state", request.state}}));
    }
    consent_.answer(context_.approve_mode(), request, "/oauth/v2/authorize", res);
  }

  static void redirect(httplib::Response& res, const std::string& location) {
    res.status = 302;
    res.set_header("Location", location);
  }

  std::string allow(const AuthRequest& request) {
    const std::string code =
        random_digits(10) + "." + random_digits(13) + "." + hex(random_bytes(32));
    codes_.add(code, request);
    return redirect_with(request.redirect_uri, {{"code", code}, {"state", request.state}});
  }

  ConsentPage page(const AuthRequest& request) const {
    ConsentPage page;
    page.provider = "Slack";
    const App* app = find_app(request.client_id);
    const std::string app_name = app ? app->name : request.client_id;
    page.heading =
        app_name + " is requesting permission to access the " + team_name_ + " Slack workspace";
    const User* me = find_user(signed_in_);
    page.account =
        "Signed in as " + (me ? me->real_name : signed_in_) + " · " + team_domain_ + ".slack.com";
    page.scopes_title = "What will " + app_name + " be able to view and do?";
    for (const std::string& scope : split(request.scope, ',')) {
      const auto text = kScopeTexts.find(scope);
      page.scopes.push_back(text == kScopeTexts.end() ? scope : text->second);
    }
    page.return_to = request.redirect_uri;
    return page;
  }

  void access(const httplib::Request& req, httplib::Response& res) {
    const std::string grant_type = req.get_param_value("grant_type");
    if (!grant_type.empty() && grant_type != "authorization_code" &&
        grant_type != "refresh_token") {
      return slack_error(res, "invalid_grant_type");
    }
    const std::string client_id = req.get_param_value("client_id");
    const App* app = find_app(client_id);
    if (app == nullptr) return slack_error(res, "invalid_client_id");
    // Both registrations are public clients (PKCE on): they hold no secret, so whatever secret a
    // client sends is not theirs. The PKCE guide: the exchange "should not include client_secret".
    if (req.has_param("client_secret")) return slack_error(res, "bad_client_secret");
    if (grant_type == "refresh_token") return renew(*app, req, res);
    const auto request = codes_.redeem(req.get_param_value("code"));
    if (!request || request->client_id != client_id) return slack_error(res, "invalid_code");
    if (req.has_param("redirect_uri") &&
        req.get_param_value("redirect_uri") != request->redirect_uri) {
      return slack_error(res, "bad_redirect_uri");
    }
    // Every code here came from a desktop redirect, so it had a challenge; the verifier must match.
    // Slack documents no error of its own for a wrong or missing verifier; its nearest documented
    // one is the code's.
    if (!pkce_matches(req.get_param_value("code_verifier"), request->challenge)) {
      return slack_error(res, "invalid_code");
    }
    const slack::Grant grant = tokens_.issue(client_id, request->scope);
    Json user{{"id", signed_in_},
              {"scope", grant.scope},
              {"access_token", grant.access_token},
              {"token_type", "user"}};
    // With rotation the user token's refresh token and lifetime come inside authed_user.
    if (grant.refresh_token) {
      user["refresh_token"] = *grant.refresh_token;
      user["expires_in"] = *grant.expires_in;
    }
    reply_json(res, Json{{"ok", true},
                         {"app_id", app->app_id},
                         {"authed_user", user},
                         {"team", {{"id", team_id_}, {"name", team_name_}}},
                         {"enterprise", nullptr},
                         {"is_enterprise_install", false}});
  }

  // The refresh grant of a public client: no secret, the refresh token used up; the new user
  // token comes at the top level, marked by its token_type.
  void renew(const App& app, const httplib::Request& req, httplib::Response& res) {
    const auto grant = tokens_.refresh(app.client_id, req.get_param_value("refresh_token"));
    if (!grant) return slack_error(res, grant.error());
    reply_json(res, Json{{"ok", true},
                         {"app_id", app.app_id},
                         {"scope", grant->scope},
                         {"token_type", "user"},
                         {"access_token", grant->access_token},
                         {"refresh_token", *grant->refresh_token},
                         {"expires_in", *grant->expires_in},
                         {"team", {{"id", team_id_}, {"name", team_name_}}},
                         {"enterprise", nullptr},
                         {"is_enterprise_install", false}});
  }

  // Who is calling: the user a token speaks for and the app it was issued to.
  struct Caller {
    std::string user;
    const App* app;
    std::string scope;
  };

  // The caller, or Slack's error for the token: every token speaks for the fixtures' signed-in
  // user.
  std::expected<Caller, std::string> caller_of(const httplib::Request& req) const {
    std::string token = bearer_token(req);
    if (token.empty()) token = req.get_param_value("token");
    const auto client_id = tokens_.app_of(token);
    if (!client_id) return std::unexpected(client_id.error());
    return Caller{signed_in_, find_app(*client_id), tokens_.scope_of(token)};
  }

  // Counts the call against the method's limit for the caller's app in this workspace; false,
  // with Slack's 429 answered, when it is over.
  bool within_limit(const std::string& method, const Caller& caller, httplib::Response& res,
                    const std::string& channel = {}) {
    const auto retry_after = limits_.admit(method, team_id_, caller.app->client_id, channel);
    if (!retry_after) return true;
    res.set_header("Retry-After", std::to_string(*retry_after));
    slack_error(res, "ratelimited", 429);
    return false;
  }

  // --- Web API -----------------------------------------------------------------------------

  void search(const httplib::Request& req, httplib::Response& res) {
    const auto caller = caller_of(req);
    if (!caller) return slack_error(res, caller.error());
    if (!within_limit("search.messages", *caller, res)) return;
    const std::string query = req.get_param_value("query");
    if (query.empty()) return slack_error(res, "no_query");
    const int count = std::clamp(whole_param(req, "count", 20).value_or(20), 1, 100);
    const int page = std::max(whole_param(req, "page", 1).value_or(1), 1);
    const bool ascending = req.get_param_value("sort_dir") == "asc";

    // Every term of the query must occur in the text, as Slack's plain search reads it.
    const std::vector<std::string> terms = split(lower(query), ' ');
    std::vector<const Message*> found;
    for (const Message& m : messages_) {
      std::string words = m.text;
      searchable_words(m.attachments, words);
      searchable_words(m.blocks, words);
      const std::string text = lower(words);
      if (std::all_of(terms.begin(), terms.end(),
                      [&](const std::string& t) { return text.find(t) != std::string::npos; })) {
        found.push_back(&m);
      }
    }
    std::stable_sort(found.begin(), found.end(), [ascending](const Message* a, const Message* b) {
      return ascending ? ts_key(a->ts) < ts_key(b->ts) : ts_key(a->ts) > ts_key(b->ts);
    });
    const int total = static_cast<int>(found.size());
    const int pages = std::max((total + count - 1) / count, 1);
    Json matches = Json::array();
    for (int i = (page - 1) * count; i < std::min(page * count, total); ++i) {
      matches.push_back(match_json(*found[static_cast<std::size_t>(i)]));
    }
    const int first = std::min((page - 1) * count + 1, std::max(total, 1));
    const int last = std::min(page * count, total);
    reply_json(
        res,
        Json{{"ok", true},
             {"query", query},
             {"messages",
              {{"total", total},
               {"pagination",
                {{"total_count", total},
                 {"page", page},
                 {"per_page", count},
                 {"page_count", pages},
                 {"first", first},
                 {"last", last}}},
               {"paging", {{"count", count}, {"total", total}, {"page", page}, {"pages", pages}}},
               {"matches", matches}}}});
  }

  void user_info(const httplib::Request& req, httplib::Response& res) {
    const auto caller = caller_of(req);
    if (!caller) return slack_error(res, caller.error());
    if (!within_limit("users.info", *caller, res)) return;
    const User* user = find_user(req.get_param_value("user"));
    if (user == nullptr) return slack_error(res, "user_not_found");
    reply_json(res, Json{{"ok", true}, {"user", user_json(*user)}});
  }

  // The members of a conversation, a page at a time. The reference's rules: a token needs one of
  // the conversation kinds' read scopes to call it at all and the kind's own for the conversation
  // (channels:read, groups:read, mpim:read, im:read), else `missing_scope` with what was `needed`
  // and `provided` (as Slack's SDKs type the refusal); a private channel, direct message or group
  // conversation the caller is not in is `channel_not_found`, as one that does not exist. The
  // cursor names the member the next page starts at, in the form of the reference's example
  // ("{user_id: W1234567}", Base64), and is empty on the last page.
  void members(const httplib::Request& req, httplib::Response& res) {
    const auto caller = caller_of(req);
    if (!caller) return slack_error(res, caller.error());
    if (!within_limit("conversations.members", *caller, res)) return;
    const auto refuse_scope = [&](const std::string& needed) {
      reply_json(res, Json{{"ok", false},
                           {"error", "missing_scope"},
                           {"needed", needed},
                           {"provided", caller->scope}});
    };
    if (!has_scope(caller->scope, "channels:read") && !has_scope(caller->scope, "groups:read") &&
        !has_scope(caller->scope, "mpim:read") && !has_scope(caller->scope, "im:read")) {
      return refuse_scope("channels:read,groups:read,mpim:read,im:read");
    }
    const std::string id = req.get_param_value("channel");
    const Channel* channel = find_channel(id);
    if (channel == nullptr || channel->id != id || !can_see(*channel, caller->user)) {
      return slack_error(res, "channel_not_found");
    }
    const std::string needed = channel->kind == "im"     ? "im:read"
                               : channel->kind == "mpim" ? "mpim:read"
                               : channel->is_private     ? "groups:read"
                                                         : "channels:read";
    if (!has_scope(caller->scope, needed)) return refuse_scope(needed);
    const std::vector<std::string> everyone = members_of(*channel);
    const std::size_t limit =
        static_cast<std::size_t>(std::clamp(whole_param(req, "limit", 100).value_or(100), 1, 1000));
    std::size_t start = 0;
    if (const std::string cursor = req.get_param_value("cursor"); !cursor.empty()) {
      const std::string named = base64_decode(cursor);
      const auto at = std::find_if(everyone.begin(), everyone.end(), [&](const std::string& u) {
        return named == "{user_id: " + u + "}";
      });
      if (at == everyone.end()) return slack_error(res, "invalid_cursor");
      start = static_cast<std::size_t>(at - everyone.begin());
    }
    const std::size_t end = std::min(start + limit, everyone.size());
    Json page = Json::array();
    for (std::size_t i = start; i < end; ++i) page.push_back(everyone[i]);
    const std::string next =
        end < everyone.size() ? base64("{user_id: " + everyone[end] + "}") : "";
    reply_json(
        res, Json{{"ok", true}, {"members", page}, {"response_metadata", {{"next_cursor", next}}}});
  }

  std::vector<std::string> members_of(const Channel& c) const {
    if (!c.members.empty()) return c.members;
    std::vector<std::string> everyone;
    for (const User& u : users_) everyone.push_back(u.id);
    return everyone;
  }

  // Anyone in the workspace may list a public channel's members; the rest only their own.
  bool can_see(const Channel& c, const std::string& user) const {
    if (c.kind == "channel" && !c.is_private) return true;
    const std::vector<std::string> in = members_of(c);
    return std::find(in.begin(), in.end(), user) != in.end();
  }

  void post(const httplib::Request& req, httplib::Response& res) {
    const auto caller = caller_of(req);
    if (!caller) return slack_error(res, caller.error());
    // The Web API takes JSON bodies and form fields alike.
    const Json body = req.get_header_value("Content-Type").starts_with("application/json")
                          ? body_json(req)
                          : Json::object();
    if (body.is_discarded() || !body.is_object()) {
      return slack_error(res, "invalid_json");
    }
    auto field = [&](const char* name) {
      return json_string(body, name).value_or(req.get_param_value(name));
    };
    const std::string channel_name = field("channel");
    const Channel* channel = find_channel(channel_name);
    // Posting is limited per channel, so the count needs the channel the call names.
    if (!within_limit("chat.postMessage", *caller, res, channel ? channel->id : channel_name)) {
      return;
    }
    if (channel == nullptr) return slack_error(res, "channel_not_found");
    const std::string text = field("text");
    if (text.empty()) return slack_error(res, "no_text");
    const Message& m = append(channel->id, caller->user, text, field("thread_ts"));
    Json message{{"user", m.user},
                 {"type", "message"},
                 {"ts", m.ts},
                 {"app_id", caller->app->app_id},
                 {"text", m.text},
                 {"team", team_id_},
                 {"blocks", Json::array()}};
    if (!m.thread_ts.empty()) {
      message["thread_ts"] = m.thread_ts;
      if (const Message* parent = find_message(channel->id, m.thread_ts)) {
        message["parent_user_id"] = parent->user;
      }
    }
    reply_json(res,
               Json{{"ok", true}, {"channel", channel->id}, {"ts", m.ts}, {"message", message}});
  }

  // A plain page for a message's permalink, so that "open in Slack" shows something.
  void archive_page(const httplib::Request& req, httplib::Response& res) const {
    const std::string digits = req.matches[2];
    const Channel* channel = find_channel(req.matches[1]);
    const Message* message =
        channel && digits.size() > 6
            ? find_message(channel->id, digits.substr(0, digits.size() - 6) + "." +
                                            digits.substr(digits.size() - 6))
            : nullptr;
    if (message == nullptr) {
      return reply_error_page(res, 404, "Slack", "Message not found",
                              "This message may have been deleted.");
    }
    std::string html = "<h1>#" + escape_html(channel->name) + "</h1>\n";
    const std::string thread = message->thread_ts.empty() ? message->ts : message->thread_ts;
    for (const Message& m : messages_) {
      if (m.channel != channel->id || (m.ts != thread && m.thread_ts != thread)) continue;
      const User* author = find_user(m.user);
      html += std::string("<p") + (&m == message ? " style=\"background:#fff6d6\"" : "") + "><b>" +
              escape_html(author ? author->real_name : m.user) + "</b><br>" + escape_html(m.text) +
              "</p>\n";
    }
    res.set_content(plain_page("#" + channel->name + " · " + team_name_, html, 640), kHtmlType);
  }

  // --- the workspace -----------------------------------------------------------------------

  const Message& append(const std::string& channel, const std::string& user,
                        const std::string& text, const std::string& thread_ts) {
    // Timestamps are unique in a workspace: a post in the same microsecond as the last one
    // takes the next.
    const auto micros =
        std::chrono::floor<std::chrono::microseconds>(SystemClock::now().time_since_epoch())
            .count();
    TsKey key{micros / 1000000, micros % 1000000};
    if (key <= last_ts_)
      key = last_ts_.second < 999999 ? TsKey{last_ts_.first, last_ts_.second + 1}
                                     : TsKey{last_ts_.first + 1, 0};
    last_ts_ = key;
    const std::string ts = ts_text(key.first, static_cast<int>(key.second));
    messages_.push_back(Message{
        channel, user, text, ts, thread_ts, uuid_like(ts), {}, Json::array(), Json::array()});
    if (!thread_ts.empty()) {
      for (Message& m : messages_) {
        if (m.channel == channel && m.ts == thread_ts && m.thread_ts.empty()) m.thread_ts = m.ts;
      }
    }
    return messages_.back();
  }

  const Message* find_message(const std::string& channel, const std::string& ts) const {
    for (const Message& m : messages_) {
      if (m.channel == channel && m.ts == ts) return &m;
    }
    return nullptr;
  }

  const App* find_app(const std::string& client_id) const {
    for (const App& app : apps_) {
      if (app.client_id == client_id) return &app;
    }
    return nullptr;
  }

  const User* find_user(const std::string& id) const {
    for (const User& u : users_) {
      if (u.id == id) return &u;
    }
    return nullptr;
  }

  // By id, or by name with or without its "#".
  const Channel* find_channel(const std::string& key) const {
    const std::string name = key.starts_with("#") ? key.substr(1) : key;
    for (const Channel& c : channels_) {
      if (c.id == key || c.name == name) return &c;
    }
    return nullptr;
  }

  std::string permalink(const Message& m) const {
    std::string digits = m.ts;
    digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
    std::string link = context_.base_url() + "/archives/" + m.channel + "/p" + digits;
    if (!m.thread_ts.empty() && m.thread_ts != m.ts) {
      link += "?thread_ts=" + m.thread_ts + "&cid=" + m.channel;
    }
    return link;
  }

  // A match's conversation, with the fields slackapi/java-slack-sdk's captured search.messages
  // (json-logs/samples/api/search.messages.json) records: a direct message is named by the other
  // person's id and names them in `user`; a group conversation is a private group named mpdm-.
  static Json channel_json(const Channel& c) {
    const bool im = c.kind == "im";
    const bool mpim = c.kind == "mpim";
    Json channel{{"id", c.id},
                 {"is_channel", c.kind == "channel" && !c.is_private},
                 {"is_group", (c.kind == "channel" && c.is_private) || mpim},
                 {"is_im", im},
                 {"is_mpim", mpim},
                 {"is_shared", false},
                 {"is_org_shared", false},
                 {"is_ext_shared", false},
                 {"is_private", c.is_private || im || mpim},
                 {"name", c.name},
                 {"name_normalized", c.name},
                 {"pending_shared", Json::array()},
                 {"is_pending_ext_shared", false}};
    if (im) channel["user"] = c.peer;
    return channel;
  }

  Json match_json(const Message& m) const {
    const User* author = find_user(m.user);
    const Channel* channel = find_channel(m.channel);
    Json match{{"iid", m.iid},
               {"team", team_id_},
               {"score", 0},
               {"channel", channel ? channel_json(*channel) : Json{{"id", m.channel}}},
               {"type", "message"},
               {"user", m.user},
               {"username", !m.username.empty() ? m.username
                            : author            ? author->name
                                                : m.user},
               {"ts", m.ts},
               {"blocks", m.blocks},
               {"text", m.text},
               {"permalink", permalink(m)}};
    if (!m.attachments.empty()) match["attachments"] = m.attachments;
    // A match names its thread only in its permalink's query, as Slack's do.
    return match;
  }

  Json user_json(const User& u) const {
    const auto space = u.real_name.find(' ');
    return Json{{"id", u.id},
                {"team_id", team_id_},
                {"name", u.name},
                {"deleted", false},
                {"has_2fa", false},
                {"color", hex(sha256(u.id)).substr(0, 6)},
                {"real_name", u.real_name},
                {"tz", u.tz},
                {"tz_label", u.tz},
                {"tz_offset", 0},
                {"profile",
                 {{"title", u.title},
                  {"phone", ""},
                  {"skype", ""},
                  {"real_name", u.real_name},
                  {"real_name_normalized", u.real_name},
                  {"display_name", u.display_name},
                  {"display_name_normalized", u.display_name},
                  {"fields", Json::object()},
                  {"status_text", ""},
                  {"status_emoji", ""},
                  {"status_expiration", 0},
                  {"avatar_hash", hex(sha256(u.name)).substr(0, 12)},
                  {"email", u.email},
                  {"first_name", u.real_name.substr(0, space)},
                  {"last_name", space == std::string::npos ? "" : u.real_name.substr(space + 1)},
                  {"team", team_id_}}},
                {"is_admin", u.is_admin},
                {"is_owner", u.is_admin},
                {"is_primary_owner", false},
                {"is_restricted", false},
                {"is_ultra_restricted", false},
                {"is_bot", false},
                {"is_app_user", false},
                {"updated", 1714550400},
                {"is_email_confirmed", true},
                {"who_can_share_contact_card", "EVERYONE"}};
  }

  const Context& context_;
  ConsentFlow consent_;
  CodeBook codes_;
  slack::Tokens tokens_;
  slack::Limits limits_;
  std::vector<App> apps_;  // the first is the app's own registration
  std::string redirect_uri_;
  std::string team_id_, team_name_, team_domain_, signed_in_;
  TsKey last_ts_;
  std::vector<User> users_;
  std::vector<Channel> channels_;
  std::vector<Message> messages_;
};

}  // namespace

std::unique_ptr<Provider> make_slack_provider(const Context& context) {
  return std::make_unique<Slack>(context);
}

}  // namespace pellora::sandbox
