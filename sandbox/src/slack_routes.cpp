// Slack on loopback: the OAuth v2 authorise page and the Web API methods the app calls
// (oauth.v2.access, search.messages, users.info, chat.postMessage), over the workspace in
// fixtures/slack.json.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "core/crypto.hpp"
#include "core/html.hpp"
#include "core/http.hpp"
#include "core/oauth.hpp"
#include "core/sandbox.hpp"
#include "core/text.hpp"
#include "providers.hpp"
#include "slack/tokens.hpp"

namespace pellora::sandbox {
namespace {

// The app's registration in its sandbox flavour.
constexpr std::string_view kClientId = "20000000000001.30000000000002";
constexpr std::string_view kRedirectUri = "http://127.0.0.1:17652/callback";

const std::map<std::string, std::string, std::less<>> kScopeTexts = {
    {"search:read", "Search your workspace's content"},
    {"channels:history", "View messages and other content in public channels you are in"},
    {"groups:history", "View messages and other content in private channels you are in"},
    {"im:history", "View messages and other content in your direct messages"},
    {"mpim:history", "View messages and other content in your group direct messages"},
    {"users:read", "View people in your workspace"},
    {"chat:write", "Send messages on your behalf"},
};

struct User {
  std::string id, name, real_name, display_name, title, email, tz;
  bool is_admin = false;
};

struct Channel {
  std::string id, name, purpose;
  bool is_private = false;
};

struct Message {
  std::string channel, user, text, ts, thread_ts, iid;
};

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
    app_id_ = f["appId"];
    app_name_ = f["appName"];
    signed_in_ = f["signedInUser"];
    users_.clear();
    for (const Json& u : f["users"]) {
      users_.push_back(User{u["id"], u["name"], u["realName"], u["displayName"], u["title"],
                            u["email"], u["tz"], u.value("isAdmin", false)});
    }
    channels_.clear();
    for (const Json& c : f["channels"]) {
      channels_.push_back(Channel{c["id"], c["name"], c["purpose"], c["isPrivate"]});
    }
    messages_.clear();
    std::map<std::string, std::size_t> keyed;
    int index = 0;
    for (const Json& m : f["messages"]) {
      Message message{m["channel"], m["user"], m["text"], {}, {}, {}};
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
    tokens_.reset();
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
    routes.post("/api/chat.postMessage", [this](const auto& req, auto& res) { post(req, res); });
    routes.any(R"(/api/.*)",
               [](const auto&, auto& res) { slack_error(res, "unknown_method", 404); });
    routes.get(R"(/archives/([A-Z0-9]+)/p(\d+))",
               [this](const auto& req, auto& res) { archive_page(req, res); });
  }

  bool cors(std::string_view path) const override { return path.starts_with("/api/"); }

  std::optional<ControlReply> control(const std::string& method, const std::string& name,
                                      const Json& body) override {
    if (name != "tokens") return std::nullopt;
    return tokens_.control(method, body);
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
    if (client_id != kClientId) {
      return reply_error_page(res, 400, "Slack", "Invalid client_id parameter",
                              "This link does not belong to an app that can be installed. Ask "
                              "the app's developer for a new link.");
    }
    AuthRequest request{client_id,
                        req.has_param("redirect_uri") ? req.get_param_value("redirect_uri")
                                                      : std::string(kRedirectUri),
                        req.get_param_value("user_scope"),
                        req.get_param_value("state"),
                        req.get_param_value("code_challenge"),
                        req.get_param_value("code_challenge_method")};
    if (request.redirect_uri != kRedirectUri) {
      return reply_error_page(res, 400, "Slack", "redirect_uri did not match any configured URIs",
                              "Passed URI: " + request.redirect_uri);
    }
    if (request.scope.empty() && req.get_param_value("scope").empty()) {
      return redirect(res, redirect_with(request.redirect_uri,
                                         {{"error", "invalid_scope"}, {"state", request.state}}));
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
    page.heading =
        app_name_ + " is requesting permission to access the " + team_name_ + " Slack workspace";
    const User* me = find_user(signed_in_);
    page.account =
        "Signed in as " + (me ? me->real_name : signed_in_) + " · " + team_domain_ + ".slack.com";
    page.scopes_title = "What will " + app_name_ + " be able to view and do?";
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
    if (client_id != kClientId) return slack_error(res, "invalid_client_id");
    if (grant_type == "refresh_token") return renew(req, res);
    const auto request = codes_.redeem(req.get_param_value("code"));
    if (!request || request->client_id != client_id) return slack_error(res, "invalid_code");
    if (req.has_param("redirect_uri") &&
        req.get_param_value("redirect_uri") != request->redirect_uri) {
      return slack_error(res, "bad_redirect_uri");
    }
    // Slack documents no error of its own for a verifier that does not match the challenge;
    // its nearest documented one is the code's.
    if (!request->challenge.empty() &&
        !pkce_matches(req.get_param_value("code_verifier"), request->challenge)) {
      return slack_error(res, "invalid_code");
    }
    const slack::Grant grant = tokens_.issue(request->scope);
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
                         {"app_id", app_id_},
                         {"authed_user", user},
                         {"team", {{"id", team_id_}, {"name", team_name_}}},
                         {"enterprise", nullptr},
                         {"is_enterprise_install", false}});
  }

  // The refresh grant of a public client: no secret, the refresh token used up; the new user
  // token comes at the top level, marked by its token_type.
  void renew(const httplib::Request& req, httplib::Response& res) {
    const auto grant = tokens_.refresh(req.get_param_value("refresh_token"));
    if (!grant) return slack_error(res, grant.error());
    reply_json(res, Json{{"ok", true},
                         {"app_id", app_id_},
                         {"scope", grant->scope},
                         {"token_type", "user"},
                         {"access_token", grant->access_token},
                         {"refresh_token", *grant->refresh_token},
                         {"expires_in", *grant->expires_in},
                         {"team", {{"id", team_id_}, {"name", team_name_}}},
                         {"enterprise", nullptr},
                         {"is_enterprise_install", false}});
  }

  // The user a token speaks for, or Slack's error for it: every token speaks for the fixtures'
  // signed-in user.
  std::expected<std::string, std::string> user_for(const httplib::Request& req) const {
    std::string token = bearer_token(req);
    if (token.empty()) token = req.get_param_value("token");
    if (const auto problem = tokens_.problem(token)) return std::unexpected(*problem);
    return signed_in_;
  }

  // --- Web API -----------------------------------------------------------------------------

  void search(const httplib::Request& req, httplib::Response& res) {
    const auto user = user_for(req);
    if (!user) return slack_error(res, user.error());
    const std::string query = req.get_param_value("query");
    if (query.empty()) return slack_error(res, "no_query");
    const int count = std::clamp(whole_param(req, "count", 20).value_or(20), 1, 100);
    const int page = std::max(whole_param(req, "page", 1).value_or(1), 1);
    const bool ascending = req.get_param_value("sort_dir") == "asc";

    // Every term of the query must occur in the text, as Slack's plain search reads it.
    const std::vector<std::string> terms = split(lower(query), ' ');
    std::vector<const Message*> found;
    for (const Message& m : messages_) {
      const std::string text = lower(m.text);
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
    const auto caller = user_for(req);
    if (!caller) return slack_error(res, caller.error());
    const User* user = find_user(req.get_param_value("user"));
    if (user == nullptr) return slack_error(res, "user_not_found");
    reply_json(res, Json{{"ok", true}, {"user", user_json(*user)}});
  }

  void post(const httplib::Request& req, httplib::Response& res) {
    const auto user = user_for(req);
    if (!user) return slack_error(res, user.error());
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
    const Channel* channel = find_channel(field("channel"));
    if (channel == nullptr) return slack_error(res, "channel_not_found");
    const std::string text = field("text");
    if (text.empty()) return slack_error(res, "no_text");
    const Message& m = append(channel->id, *user, text, field("thread_ts"));
    Json message{{"user", m.user},         {"type", "message"}, {"ts", m.ts},
                 {"app_id", app_id_},      {"text", m.text},    {"team", team_id_},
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
    messages_.push_back(Message{channel, user, text, ts, thread_ts, uuid_like(ts)});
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

  static Json channel_json(const Channel& c) {
    return Json{{"id", c.id},
                {"is_channel", !c.is_private},
                {"is_group", c.is_private},
                {"is_im", false},
                {"is_mpim", false},
                {"is_shared", false},
                {"is_org_shared", false},
                {"is_ext_shared", false},
                {"is_private", c.is_private},
                {"name", c.name},
                {"pending_shared", Json::array()},
                {"is_pending_ext_shared", false}};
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
               {"username", author ? author->name : m.user},
               {"ts", m.ts},
               {"blocks", Json::array()},
               {"text", m.text},
               {"permalink", permalink(m)}};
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
  std::string team_id_, team_name_, team_domain_, app_id_, app_name_, signed_in_;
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
