// A sandbox on free loopback ports for each test, plain HTTP calls to it, and the sign-ins the
// app makes, so tests read like the app's own conversations with the providers.
#pragma once
#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <memory>
#include <string>

#include "core/sandbox.hpp"

namespace pellora::sandbox::test {

inline constexpr const char* kSlackClient = "20000000000001.30000000000002";
// The second Slack registration, as a person would type their own app into Settings.
inline constexpr const char* kSlackOwnClient = "20000000000011.30000000000012";
inline constexpr const char* kSlackRedirect = "http://localhost:17652/callback";
inline constexpr const char* kSlackScopes = "search:read,users:read,chat:write,mpim:read";
inline constexpr const char* kSignedInSlackUser = "U05QJ8M2TRA";
inline constexpr const char* kMicrosoftClient = "7d5e2c1a-0b4f-4c3e-9a8d-5f6e7d8c9b0a";
inline constexpr const char* kMicrosoftRedirect = "http://localhost:17653/callback";
// The registration a person types into Settings: single-tenant in the fixtures' tenant, with the
// loopback redirect `http://localhost/callback` on any port.
inline constexpr const char* kMicrosoftClient2 = "0b7c3f5e-2a4d-4e6f-8a9b-1c2d3e4f5a6b";
inline constexpr const char* kMicrosoftTenant = "5f1c8a2e-3b4d-4c6e-9f0a-1b2c3d4e5f60";
inline constexpr const char* kMicrosoftScopes =
    "openid profile offline_access https://graph.microsoft.com/Mail.Read "
    "https://graph.microsoft.com/Mail.Send https://graph.microsoft.com/User.Read";
inline constexpr const char* kAtlassianClient = "SbxPelloraAtlassianClient0000001";
inline constexpr const char* kAtlassianRedirect = "http://localhost:17654/callback";
inline constexpr const char* kAtlassianScopes =
    "offline_access read:jira-work read:jira-user read:confluence-content.summary "
    "read:confluence-user write:jira-work write:confluence-content search:confluence "
    "write:comment:confluence";
inline constexpr const char* kAtlassianClient2 = "SbxPelloraAtlassianClient0000002";
inline constexpr const char* kAtlassianSecret2 = "test-secret-2-7d41b0";
// Given to the sandbox as a test run's own client secret, as scripts/run-app gives one.
inline constexpr const char* kAtlassianSecret = "test-secret-0f3c9a";
inline constexpr const char* kNorthwind = "7f3b9c2e-4a1d-4e8b-9c6f-2d5e8a1b3c47";
inline constexpr const char* kFabrikam = "c1d8e4a2-6b3f-4f9a-8e2d-9a7b5c3e1f60";
// RFC 7636, appendix B: a verifier and its S256 challenge.
inline constexpr const char* kVerifier = "dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk";
inline constexpr const char* kChallenge = "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM";

inline std::string encode(const std::string& text) {
  return httplib::detail::encode_query_param(text);
}

inline std::string form(const std::map<std::string, std::string>& fields) {
  std::string out;
  for (const auto& [name, value] : fields) {
    out += (out.empty() ? "" : "&") + encode(name) + "=" + encode(value);
  }
  return out;
}

// The query of a URL (a redirect's Location), decoded.
inline std::map<std::string, std::string> query_of(const std::string& url) {
  std::map<std::string, std::string> out;
  const std::size_t mark = url.find('?');
  if (mark == std::string::npos) return out;
  httplib::Params params;
  httplib::detail::parse_query_text(url.substr(mark + 1), params);
  for (const auto& [name, value] : params) out.emplace(name, value);
  return out;
}

struct Reply {
  bool answered = false;  // false: the connection ended without an answer
  int status = 0;
  std::string body;
  httplib::Headers headers;

  Json json() const { return Json::parse(body, nullptr, false); }
  std::string header(const std::string& name) const {
    const auto found = headers.find(name);
    return found == headers.end() ? "" : found->second;
  }
};

// One service's address; every call on a fresh connection, the target sent exactly as given.
class Peer {
 public:
  explicit Peer(int port = 0) : port_(port) {}
  int port() const { return port_; }
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  Reply get(const std::string& target, const httplib::Headers& headers = {}) const {
    return call([&](httplib::Client& c) { return c.Get(target, headers); });
  }
  Reply post(const std::string& target, const std::string& body, const std::string& type,
             const httplib::Headers& headers = {}) const {
    return call([&](httplib::Client& c) { return c.Post(target, headers, body, type); });
  }
  Reply post_form(const std::string& target, const std::map<std::string, std::string>& fields,
                  const httplib::Headers& headers = {}) const {
    return post(target, form(fields), "application/x-www-form-urlencoded", headers);
  }
  Reply post_json(const std::string& target, const Json& body,
                  const httplib::Headers& headers = {}) const {
    return post(target, body.dump(), "application/json", headers);
  }
  Reply del(const std::string& target) const {
    return call([&](httplib::Client& c) { return c.Delete(target); });
  }
  Reply options(const std::string& target, const httplib::Headers& headers) const {
    return call([&](httplib::Client& c) { return c.Options(target, headers); });
  }
  // The control path: JSON in, JSON out.
  Json control(const std::string& path, const Json& body = nullptr) const {
    const Reply reply =
        body.is_null() ? get("/_sandbox/" + path) : post_json("/_sandbox/" + path, body);
    return reply.json();
  }

 private:
  template <typename Call>
  Reply call(Call&& send) const {
    httplib::Client client("127.0.0.1", port_);
    client.set_url_encode(false);
    client.set_read_timeout(10, 0);
    const httplib::Result result = send(client);
    if (!result) return Reply{};
    return Reply{true, result->status, result->body, result->headers};
  }

  int port_;
};

inline httplib::Headers bearer(const std::string& token) {
  return {{"Authorization", "Bearer " + token}};
}

// Every service on a free port, so that tests run beside `make run` and each other.
inline Options free_ports(std::map<std::string, std::string> settings = {
                              {"atlassian-client-secret", kAtlassianSecret},
                              {"atlassian-client-secret-2", kAtlassianSecret2}}) {
  Options options;
  for (const ServiceSpec& spec : service_specs()) options.ports[spec.name] = 0;
  options.settings = std::move(settings);
  return options;
}

class SandboxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = Sandbox::start(free_ports());
    ASSERT_TRUE(started) << started.error();
    sandbox_ = std::move(*started);
    slack = Peer(sandbox_->service("slack")->port());
    microsoft = Peer(sandbox_->service("microsoft")->port());
    atlassian = Peer(sandbox_->service("atlassian")->port());
  }

  // The app's Slack authorise URL.
  static std::string slack_authorize(const std::string& scopes = kSlackScopes,
                                     const std::string& redirect = kSlackRedirect,
                                     const std::string& client = kSlackClient) {
    return "/oauth/v2/authorize?" + form({{"client_id", client},
                                          {"user_scope", scopes},
                                          {"redirect_uri", redirect},
                                          {"code_challenge", kChallenge},
                                          {"code_challenge_method", "S256"},
                                          {"state", "slack-state"}});
  }
  static std::string microsoft_authorize(const std::string& scopes = kMicrosoftScopes,
                                         const std::string& redirect = kMicrosoftRedirect,
                                         const std::string& client = kMicrosoftClient) {
    return "/common/oauth2/v2.0/authorize?" + form({{"client_id", client},
                                                    {"response_type", "code"},
                                                    {"redirect_uri", redirect},
                                                    {"response_mode", "query"},
                                                    {"scope", scopes},
                                                    {"state", "ms-state"},
                                                    {"code_challenge", kChallenge},
                                                    {"code_challenge_method", "S256"}});
  }

  static std::string atlassian_authorize(const std::string& scopes = kAtlassianScopes,
                                         const std::string& redirect = kAtlassianRedirect,
                                         const std::string& client = kAtlassianClient) {
    return "/authorize?" + form({{"audience", "api.atlassian.com"},
                                 {"client_id", client},
                                 {"scope", scopes},
                                 {"redirect_uri", redirect},
                                 {"state", "atl-state"},
                                 {"response_type", "code"},
                                 {"prompt", "consent"}});
  }

  // A code, as the browser brings it back when the authorise page approves at once.
  static std::string code_from(const Peer& peer, const std::string& authorize) {
    peer.control("approve", Json{{"mode", "approve"}});
    const Reply reply = peer.get(authorize);
    EXPECT_EQ(reply.status, 302) << reply.body;
    return query_of(reply.header("Location"))["code"];
  }

  Json slack_exchange(const std::string& code, const std::string& verifier = kVerifier,
                      const std::string& client = kSlackClient) const {
    return slack
        .post_form("/api/oauth.v2.access", {{"client_id", client},
                                            {"redirect_uri", kSlackRedirect},
                                            {"code", code},
                                            {"code_verifier", verifier}})
        .json();
  }
  Reply microsoft_exchange(const std::string& code, const std::string& verifier = kVerifier) const {
    return microsoft.post_form("/common/oauth2/v2.0/token", {{"client_id", kMicrosoftClient},
                                                             {"scope", kMicrosoftScopes},
                                                             {"code", code},
                                                             {"redirect_uri", kMicrosoftRedirect},
                                                             {"grant_type", "authorization_code"},
                                                             {"code_verifier", verifier}});
  }
  Reply microsoft_refresh(const std::string& refresh_token) const {
    return microsoft.post_form("/common/oauth2/v2.0/token", {{"client_id", kMicrosoftClient},
                                                             {"scope", kMicrosoftScopes},
                                                             {"refresh_token", refresh_token},
                                                             {"grant_type", "refresh_token"}});
  }

  // Atlassian's documented form: JSON, with the client secret.
  Reply atlassian_exchange(const std::string& code, const std::string& secret = kAtlassianSecret,
                           const std::string& redirect = kAtlassianRedirect) const {
    return atlassian.post_json("/oauth/token", Json{{"grant_type", "authorization_code"},
                                                    {"client_id", kAtlassianClient},
                                                    {"client_secret", secret},
                                                    {"code", code},
                                                    {"redirect_uri", redirect}});
  }
  Reply atlassian_refresh(const std::string& refresh_token,
                          const std::string& secret = kAtlassianSecret) const {
    return atlassian.post_json("/oauth/token", Json{{"grant_type", "refresh_token"},
                                                    {"client_id", kAtlassianClient},
                                                    {"client_secret", secret},
                                                    {"refresh_token", refresh_token}});
  }
  Json atlassian_tokens(const std::string& scopes = kAtlassianScopes) const {
    return atlassian_exchange(code_from(atlassian, atlassian_authorize(scopes))).json();
  }
  // A sign-in through the second app, a person's own, with its own secret.
  Json atlassian_tokens_2(const std::string& scopes = kAtlassianScopes) const {
    const std::string code =
        code_from(atlassian, atlassian_authorize(scopes, kAtlassianRedirect, kAtlassianClient2));
    return atlassian
        .post_json("/oauth/token", Json{{"grant_type", "authorization_code"},
                                        {"client_id", kAtlassianClient2},
                                        {"client_secret", kAtlassianSecret2},
                                        {"code", code},
                                        {"redirect_uri", kAtlassianRedirect}})
        .json();
  }

  std::string slack_token() const {
    return slack_exchange(code_from(slack, slack_authorize()))["authed_user"]["access_token"];
  }
  Json microsoft_tokens() const {
    return microsoft_exchange(code_from(microsoft, microsoft_authorize())).json();
  }
  // A sign-in through the second registration: at its tenant, on a loopback port of its own.
  Json microsoft_tokens_2(const std::string& redirect = "http://localhost:53123/callback") const {
    const std::string tenant = std::string("/") + kMicrosoftTenant;
    std::string authorize = microsoft_authorize(kMicrosoftScopes, redirect, kMicrosoftClient2);
    authorize.replace(0, std::string("/common").size(), tenant);
    const std::string code = code_from(microsoft, authorize);
    return microsoft
        .post_form(tenant + "/oauth2/v2.0/token", {{"client_id", kMicrosoftClient2},
                                                   {"scope", kMicrosoftScopes},
                                                   {"code", code},
                                                   {"redirect_uri", redirect},
                                                   {"grant_type", "authorization_code"},
                                                   {"code_verifier", kVerifier}})
        .json();
  }

  std::unique_ptr<Sandbox> sandbox_;
  Peer slack;
  Peer microsoft;
  Peer atlassian;
};

}  // namespace pellora::sandbox::test
