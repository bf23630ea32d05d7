// Sign-in at both identity providers: the consent page, who is refused before any redirect, the
// PKCE check with single-use codes, refresh-token rotation and the tokens' shapes.
#include <chrono>
#include <thread>

#include "core/crypto.hpp"
#include "core/tokens.hpp"
#include "sandbox_fixture.hpp"

namespace pellora::sandbox::test {
namespace {

Json jwt_payload(const std::string& token) {
  const std::size_t first = token.find('.');
  const std::size_t second = token.find('.', first + 1);
  return Json::parse(base64_decode(token.substr(first + 1, second - first - 1)), nullptr, false);
}

TEST_F(SandboxTest, PkceVerifierIsCheckedAndACodeIsGoodOnce) {
  // Slack: right verifier once; the same code again; a fresh code with a wrong verifier.
  const std::string slack_code = code_from(slack, slack_authorize());
  const Json first = slack_exchange(slack_code);
  EXPECT_EQ(first["ok"], true) << first;
  EXPECT_EQ(first["authed_user"]["id"], kSignedInSlackUser);
  EXPECT_EQ(first["authed_user"]["token_type"], "user");
  EXPECT_EQ(first["authed_user"]["scope"], kSlackScopes);
  EXPECT_TRUE(first["authed_user"]["access_token"].get<std::string>().starts_with("xoxp-"));
  EXPECT_EQ(first["team"]["name"], "Northwind Studio");
  EXPECT_TRUE(first["enterprise"].is_null());
  EXPECT_EQ(first["is_enterprise_install"], false);
  EXPECT_EQ(slack_exchange(slack_code), (Json{{"ok", false}, {"error", "invalid_code"}}));
  EXPECT_EQ(slack_exchange(code_from(slack, slack_authorize()), std::string(kVerifier) + "x"),
            (Json{{"ok", false}, {"error", "invalid_code"}}));

  // Microsoft: the same three, each refusal with its own AADSTS code.
  const std::string ms_code = code_from(microsoft, microsoft_authorize());
  const Reply ok = microsoft_exchange(ms_code);
  EXPECT_EQ(ok.status, 200) << ok.body;
  EXPECT_EQ(ok.json()["token_type"], "Bearer");
  EXPECT_EQ(ok.json()["expires_in"], 3599);
  struct Refusal {
    Reply reply;
    int code;
  };
  const Refusal refusals[] = {
      {microsoft_exchange(ms_code), 54005},
      {microsoft_exchange(code_from(microsoft, microsoft_authorize()), "wrong-verifier"), 50148},
      {microsoft_exchange("0.Anot-a-code-this-sandbox-issued"), 9002313},
  };
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.code);
    EXPECT_EQ(r.reply.status, 400);
    const Json error = r.reply.json();
    EXPECT_EQ(error["error"], "invalid_grant");
    EXPECT_EQ(error["error_codes"], Json::array({r.code}));
    EXPECT_TRUE(error["error_description"].get<std::string>().starts_with(
        "AADSTS" + std::to_string(r.code) + ": "));
    EXPECT_TRUE(error.contains("trace_id") && error.contains("correlation_id") &&
                error.contains("timestamp"));
  }
}

TEST_F(SandboxTest, ConsentPageAsksAPersonAndEscapesWhatTheRequestBrought) {
  const std::string hostile = "<script>alert('x')</script>";
  struct Case {
    const char* name;
    const Peer* peer;
    std::string authorize;
    std::string form_action;
    std::string readable_scope;
  };
  const Case cases[] = {
      {"slack", &slack, slack_authorize(std::string("search:read,") + hostile),
       "/oauth/v2/authorize", "Search your workspace&#39;s content"},
      {"microsoft", &microsoft, microsoft_authorize("openid offline_access " + hostile),
       "/common/oauth2/v2.0/authorize", "Maintain access to data you have given it access to"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply page = c.peer->get(c.authorize);
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.header("Location"), "");
    EXPECT_NE(page.body.find(c.readable_scope), std::string::npos);
    EXPECT_EQ(page.body.find("<script>"), std::string::npos);
    EXPECT_NE(page.body.find("&lt;script&gt;alert(&#39;x&#39;)&lt;/script&gt;"), std::string::npos);
    EXPECT_NE(page.body.find("action=\"" + c.form_action + "\""), std::string::npos);

    // The form's own request id, then Deny; a second answer to the same request is refused.
    const std::string marker = "name=\"request\" value=\"";
    const std::size_t at = page.body.find(marker) + marker.size();
    const std::string request = page.body.substr(at, page.body.find('"', at) - at);
    const Reply denied =
        c.peer->post_form(c.form_action, {{"request", request}, {"decision", "deny"}});
    EXPECT_EQ(denied.status, 302);
    auto query = query_of(denied.header("Location"));
    EXPECT_EQ(query["error"], "access_denied");
    EXPECT_NE(query["state"], "");
    EXPECT_EQ(
        c.peer->post_form(c.form_action, {{"request", request}, {"decision", "allow"}}).status,
        400);

    // Allow on a fresh page: back to the registered redirect with a code and the state.
    const std::string again = c.peer->get(c.authorize).body;
    const std::size_t at2 = again.find(marker) + marker.size();
    const Reply allowed = c.peer->post_form(
        c.form_action,
        {{"request", again.substr(at2, again.find('"', at2) - at2)}, {"decision", "allow"}});
    EXPECT_EQ(allowed.status, 302);
    query = query_of(allowed.header("Location"));
    EXPECT_NE(query["code"], "");
    EXPECT_EQ(query.count("error"), 0u);
  }
}

TEST_F(SandboxTest, UnknownClientsAndRedirectsGetAnErrorPageAndNoRedirect) {
  // Even in approve mode: the provider never sends a browser to an address it does not know.
  for (const Peer* peer : {&slack, &microsoft, &atlassian}) {
    peer->control("approve", Json{{"mode", "approve"}});
  }
  struct Case {
    const char* name;
    const Peer* peer;
    std::string authorize;
    std::string says;
  };
  const Case cases[] = {
      {"slack client", &slack, slack_authorize(kSlackScopes, kSlackRedirect, "1.2"),
       "Invalid client_id parameter"},
      {"slack redirect", &slack,
       slack_authorize(kSlackScopes, "http://127.0.0.1:9999/<b>callback</b>"),
       "Passed URI: http://127.0.0.1:9999/&lt;b&gt;callback&lt;/b&gt;"},
      {"microsoft client", &microsoft,
       microsoft_authorize(kMicrosoftScopes, kMicrosoftRedirect,
                           "00000000-0000-0000-0000-000000000000"),
       "AADSTS700016"},
      {"microsoft redirect", &microsoft,
       microsoft_authorize(kMicrosoftScopes, "http://localhost:17654/callback"), "AADSTS50011"},
      {"atlassian client", &atlassian,
       atlassian_authorize(kAtlassianScopes, kAtlassianRedirect, "SbxSomeoneElsesClient000000001"),
       "does not exist or is no longer available"},
      {"atlassian redirect", &atlassian,
       atlassian_authorize(kAtlassianScopes, "http://127.0.0.1:17654/callback"),
       "is not one of the callback URLs"},
      // A scope the registration does not hold stops at the page too, named and escaped.
      {"atlassian scope", &atlassian, atlassian_authorize("read:jira-work <b>write:all</b>"),
       "not been added to the app: &lt;b&gt;write:all&lt;/b&gt;"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = c.peer->get(c.authorize);
    EXPECT_EQ(reply.status, 400);
    EXPECT_EQ(reply.header("Location"), "");
    EXPECT_TRUE(reply.header("Content-Type").starts_with("text/html"));
    EXPECT_NE(reply.body.find(c.says), std::string::npos) << reply.body;
  }

  // Deny mode answers the browser at once with the refusal; Microsoft adds its description.
  microsoft.control("approve", Json{{"mode", "deny"}});
  const auto denied = query_of(microsoft.get(microsoft_authorize()).header("Location"));
  EXPECT_EQ(denied.at("error"), "access_denied");
  EXPECT_TRUE(denied.at("error_description").starts_with("AADSTS65004:"));
  EXPECT_EQ(denied.at("state"), "ms-state");
}

TEST_F(SandboxTest, RefreshTokensRotateAndTheControlPathShapesTheNextReply) {
  const Json tokens = microsoft_tokens();
  const std::string first = tokens["refresh_token"];
  const Json id = jwt_payload(tokens["id_token"]);
  EXPECT_EQ(id["aud"], kMicrosoftClient);
  EXPECT_EQ(id["preferred_username"], "maya.okafor@northwind.example");
  EXPECT_EQ(id["name"], "Maya Okafor");
  EXPECT_EQ(id["ver"], "2.0");
  EXPECT_TRUE(id.contains("oid") && id.contains("tid") && id.contains("nbf"));
  EXPECT_GT(id["exp"].get<long long>(), id["iat"].get<long long>());

  const Reply rotated = microsoft_refresh(first);
  ASSERT_EQ(rotated.status, 200) << rotated.body;
  const std::string second = rotated.json()["refresh_token"];
  EXPECT_NE(second, first);
  const Reply reused = microsoft_refresh(first);
  EXPECT_EQ(reused.status, 400);
  EXPECT_EQ(reused.json()["error"], "invalid_grant");

  // A reply without a new refresh token leaves the one used valid; without an id token it has
  // none; a short lifetime is what the reply says and what Graph then holds the token to.
  microsoft.control("tokens", Json{{"omit", {"refresh_token", "id_token"}}, {"expiresIn", 1}});
  const Json slim = microsoft_refresh(second).json();
  EXPECT_FALSE(slim.contains("refresh_token"));
  EXPECT_FALSE(slim.contains("id_token"));
  EXPECT_EQ(slim["expires_in"], 1);
  const Json full = microsoft_refresh(second).json();  // the option was for one reply
  EXPECT_TRUE(full.contains("refresh_token") && full.contains("id_token")) << full;
  EXPECT_EQ(full["expires_in"], 3599);

  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  for (const char* target : {"/v1.0/me", "/v1.0/me/mailFolders/inbox/messages"}) {
    const Reply expired = microsoft.get(target, bearer(slim["access_token"]));
    EXPECT_EQ(expired.status, 401) << target;
    EXPECT_EQ(expired.json()["error"]["code"], "InvalidAuthenticationToken") << target;
    EXPECT_EQ(expired.json()["error"]["message"], "Access token has expired or is not yet valid.");
  }
  EXPECT_EQ(microsoft.get("/v1.0/me", bearer(full["access_token"])).status, 200);
}

TEST_F(SandboxTest, TokensOfTheSandboxesOwnShapeOutliveARestartAndOthersAreRefused) {
  const std::string slack_token_before = slack_token();
  const Json microsoft_before = microsoft_tokens();
  sandbox_.reset();
  SetUp();  // a new run: nothing issued yet

  const auto search = [this](const std::string& token) {
    return slack.get("/api/search.messages?query=hello", bearer(token)).json();
  };
  EXPECT_EQ(search(slack_token_before)["ok"], true);
  const std::string forged = slack_token_before.substr(0, slack_token_before.size() - 1) +
                             (slack_token_before.back() == '0' ? "1" : "0");
  EXPECT_EQ(search(forged)["error"], "invalid_auth");
  EXPECT_EQ(search("xoxp-1234")["error"], "invalid_auth");
  EXPECT_EQ(slack.get("/api/search.messages?query=hello").json()["error"], "not_authed");

  EXPECT_EQ(microsoft.get("/v1.0/me", bearer(microsoft_before["access_token"])).status, 200);
  EXPECT_EQ(microsoft_refresh(microsoft_before["refresh_token"]).status, 200);
  EXPECT_EQ(microsoft_refresh("0.Amade-up.token").status, 400);
}

TEST_F(SandboxTest, ASecondMicrosoftAppIsSingleTenantOnALoopbackPortAndKeepsItsTokens) {
  const std::string tenant = std::string("/") + kMicrosoftTenant;
  const auto at = [](const std::string& where, std::string target) {
    return target.replace(0, std::string("/common").size(), where);
  };
  const auto second = [](const std::string& redirect) {
    return microsoft_authorize(kMicrosoftScopes, redirect, kMicrosoftClient2);
  };
  microsoft.control("approve", Json{{"mode", "approve"}});
  // At /common (or /organizations) a single-tenant app is sent back with AADSTS50194.
  for (const char* shared : {"/common", "/organizations"}) {
    const auto refused = query_of(
        microsoft.get(at(shared, second("http://localhost:53123/callback"))).header("Location"));
    EXPECT_EQ(refused.at("error"), "invalid_request") << shared;
    EXPECT_TRUE(refused.at("error_description")
                    .starts_with("AADSTS50194: Application '" + std::string(kMicrosoftClient2)))
        << refused.at("error_description");
  }
  // At its tenant, by id or by domain, any loopback port goes; the path and host must match.
  for (const std::string& where : {tenant, std::string("/northwind.example")}) {
    for (const char* redirect : {"http://localhost:53123/callback", "http://localhost/callback"}) {
      const Reply ok = microsoft.get(at(where, second(redirect)));
      EXPECT_EQ(ok.status, 302) << where << " " << redirect;
      EXPECT_TRUE(ok.header("Location").starts_with(std::string(redirect)))
          << ok.header("Location");
    }
  }
  for (const char* redirect : {"http://localhost:53123", "http://127.0.0.1:53123/callback",
                               "https://localhost:53123/callback"}) {
    const Reply page = microsoft.get(at(tenant, second(redirect)));
    EXPECT_EQ(page.status, 400) << redirect;
    EXPECT_NE(page.body.find("AADSTS50011"), std::string::npos) << redirect;
  }
  const Reply unknown =
      microsoft.get(at("/00000000-0000-0000-0000-000000000000", microsoft_authorize()));
  EXPECT_EQ(unknown.status, 400);
  EXPECT_NE(unknown.body.find("AADSTS90002"), std::string::npos);
  // The first registration is multi-tenant: its own tenant works as /common does.
  EXPECT_EQ(microsoft.get(at(tenant, microsoft_authorize())).status, 302);

  const Json tokens = microsoft_tokens_2();
  ASSERT_TRUE(tokens.contains("refresh_token")) << tokens;
  const auto claims = sandbox_jwt_payload(tokens["access_token"]);
  ASSERT_TRUE(claims);
  EXPECT_EQ((*claims)["appid"], kMicrosoftClient2);
  EXPECT_EQ((*claims)["tid"], kMicrosoftTenant);
  EXPECT_EQ(microsoft.get("/v1.0/me", bearer(tokens["access_token"])).status, 200);

  // Refresh tokens and codes serve only the app they were issued to.
  const auto refresh = [&](const std::string& where, const char* client, const std::string& token) {
    return microsoft.post_form(where + "/oauth2/v2.0/token", {{"client_id", client},
                                                              {"scope", kMicrosoftScopes},
                                                              {"refresh_token", token},
                                                              {"grant_type", "refresh_token"}});
  };
  const std::string first_app = microsoft_tokens()["refresh_token"];
  struct Case {
    const char* name;
    Reply reply;
    const char* error;
    int code;
  };
  const Case cases[] = {
      {"its refresh token at the first app",
       refresh("/common", kMicrosoftClient, tokens["refresh_token"]), "invalid_grant", 70000},
      {"the first app's refresh token", refresh(tenant, kMicrosoftClient2, first_app),
       "invalid_grant", 70000},
      {"at /common", refresh("/common", kMicrosoftClient2, tokens["refresh_token"]),
       "invalid_request", 50194},
      {"the first app's code",
       microsoft.post_form(tenant + "/oauth2/v2.0/token",
                           {{"client_id", kMicrosoftClient2},
                            {"code", code_from(microsoft, microsoft_authorize())},
                            {"redirect_uri", kMicrosoftRedirect},
                            {"grant_type", "authorization_code"},
                            {"code_verifier", kVerifier}}),
       "invalid_grant", 70000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reply.status, 400) << c.reply.body;
    EXPECT_EQ(c.reply.json()["error"], c.error);
    EXPECT_EQ(c.reply.json()["error_codes"][0], c.code);
  }
  const Reply own = refresh(tenant, kMicrosoftClient2, tokens["refresh_token"]);
  EXPECT_EQ(own.status, 200) << own.body;
  EXPECT_EQ(refresh("/common", kMicrosoftClient, first_app).status, 200);
}

}  // namespace
}  // namespace pellora::sandbox::test
