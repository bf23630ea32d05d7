// Atlassian sign-in: the consent page, the JSON token endpoint with its client secret, single-use
// codes bound to their app and redirect URI, rotating refresh tokens with their reuse interval,
// two apps kept apart, and tokens that outlive a restart.
#include <chrono>
#include <thread>

#include "sandbox_fixture.hpp"

namespace pellora::sandbox::test {
namespace {

const std::string kTokenPath = "/oauth/token";

class AtlassianSignIn : public SandboxTest {
 protected:
  Reply sites(const std::string& access_token) const {
    return atlassian.get("/oauth/token/accessible-resources", bearer(access_token));
  }
};

TEST_F(AtlassianSignIn, ConsentPageAsksThenAllowGivesACodeAndDenyTheDocumentedRefusal) {
  const Reply page = atlassian.get(atlassian_authorize());
  ASSERT_EQ(page.status, 200) << page.body;
  for (const char* line :
       {"Pellora is requesting access to your Atlassian account",
        "Maya Okafor · maya.okafor@northwind.example",
        "Search Confluence content and space summaries", "Create and manage issues",
        "Use the app on: Northwind, Fabrikam Partners", "action=\"/authorize\""}) {
    EXPECT_NE(page.body.find(line), std::string::npos) << line;
  }
  const std::string marker = "name=\"request\" value=\"";
  const std::size_t at = page.body.find(marker) + marker.size();
  const std::string request = page.body.substr(at, page.body.find('"', at) - at);
  const auto allowed =
      query_of(atlassian.post_form("/authorize", {{"request", request}, {"decision", "allow"}})
                   .header("Location"));
  EXPECT_NE(allowed.at("code"), "");
  EXPECT_EQ(allowed.at("state"), "atl-state");

  atlassian.control("approve", Json{{"mode", "deny"}});
  const Reply denied = atlassian.get(atlassian_authorize());
  EXPECT_EQ(denied.status, 302);
  EXPECT_TRUE(denied.header("Location").starts_with(std::string(kAtlassianRedirect) + "?"));
  const auto refusal = query_of(denied.header("Location"));
  EXPECT_EQ(refusal.at("error"), "access_denied");
  EXPECT_EQ(refusal.at("error_description"), "User did not authorize the request");
  EXPECT_EQ(refusal.at("state"), "atl-state");

  // Past the client and redirect checks, a wrong request goes back to the app with its error.
  atlassian.control("approve", Json{{"mode", "approve"}});
  struct Case {
    const char* name;
    std::string target;
    const char* error;
  };
  std::string no_audience = atlassian_authorize();
  no_audience.replace(no_audience.find("audience=api.atlassian.com"), 26,
                      "audience=api.example.com");
  std::string token_type = atlassian_authorize();
  token_type.replace(token_type.find("response_type=code"), 18, "response_type=token");
  const Case cases[] = {{"audience", no_audience, "invalid_request"},
                        {"response type", token_type, "unsupported_response_type"},
                        {"no scope", atlassian_authorize(""), "invalid_scope"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Reply reply = atlassian.get(c.target);
    EXPECT_EQ(reply.status, 302);
    const auto query = query_of(reply.header("Location"));
    EXPECT_EQ(query.count("code"), 0u);
    EXPECT_EQ(query.at("error"), c.error);
    EXPECT_EQ(query.at("state"), "atl-state");
  }
}

TEST_F(AtlassianSignIn, TheTokenEndpointTakesTheSecretOnceCodeAndTheRedirectItWasIssuedTo) {
  const std::string code = code_from(atlassian, atlassian_authorize());
  // A wrong secret is refused without using the code up.
  const Reply wrong = atlassian_exchange(code, "not-the-secret");
  EXPECT_EQ(wrong.status, 401);
  EXPECT_EQ(wrong.json(),
            (Json{{"error", "access_denied"}, {"error_description", "Unauthorized"}}));

  const Reply ok = atlassian_exchange(code);
  ASSERT_EQ(ok.status, 200) << ok.body;
  const Json tokens = ok.json();
  EXPECT_EQ(tokens["token_type"], "Bearer");
  EXPECT_EQ(tokens["expires_in"], 3600);
  EXPECT_EQ(tokens["scope"], kAtlassianScopes);
  EXPECT_TRUE(tokens["access_token"].is_string() && tokens["refresh_token"].is_string());
  EXPECT_EQ(sites(tokens["access_token"]).status, 200);

  struct Case {
    const char* name;
    Reply reply;
    int status;
    const char* error;
  };
  const auto with = [&](Json body) { return atlassian.post_json(kTokenPath, body); };
  const Json base{{"grant_type", "authorization_code"},
                  {"client_id", kAtlassianClient},
                  {"client_secret", kAtlassianSecret},
                  {"redirect_uri", kAtlassianRedirect}};
  Json unknown_grant = base;
  unknown_grant["grant_type"] = "client_credentials";
  Json no_code = base;
  Json other_client = base;
  other_client["client_id"] = "SbxSomeoneElsesClient000000001";
  other_client["code"] = code_from(atlassian, atlassian_authorize());
  const Case cases[] = {
      {"code used twice", atlassian_exchange(code), 403, "invalid_grant"},
      {"another redirect",
       atlassian_exchange(code_from(atlassian, atlassian_authorize()), kAtlassianSecret,
                          "http://127.0.0.1:17654/callback"),
       403, "invalid_grant"},
      {"made-up code", atlassian_exchange("not-a-code"), 403, "invalid_grant"},
      {"another client", with(other_client), 401, "access_denied"},
      {"no code", with(no_code), 400, "invalid_request"},
      {"unknown grant", with(unknown_grant), 403, "unsupported_grant_type"},
      {"not JSON", atlassian.post(kTokenPath, "{grant_type", "application/json"), 400,
       "invalid_request"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reply.status, c.status) << c.reply.body;
    EXPECT_EQ(c.reply.json()["error"], c.error);
    EXPECT_TRUE(c.reply.json()["error_description"].is_string());
  }

  // Without offline_access there is no refresh token.
  const Json no_offline = atlassian_tokens("read:jira-work search:confluence");
  EXPECT_FALSE(no_offline.contains("refresh_token"));
  EXPECT_EQ(no_offline["scope"], "read:jira-work search:confluence");
}

TEST_F(AtlassianSignIn, RefreshTokensRotateAndTheControlPathShapesTheNextReply) {
  const std::string first = atlassian_tokens()["refresh_token"];
  const Reply rotated = atlassian_refresh(first);
  ASSERT_EQ(rotated.status, 200) << rotated.body;
  const std::string second = rotated.json()["refresh_token"];
  EXPECT_NE(second, first);
  EXPECT_EQ(rotated.json()["scope"], kAtlassianScopes);
  // Within the leeway a rotated token still works, for a retry after a lost answer.
  EXPECT_EQ(atlassian_refresh(first).status, 200);
  EXPECT_EQ(atlassian_refresh(second, "not-the-secret").status, 401);
  // An access token is no refresh token.
  EXPECT_EQ(atlassian_refresh(rotated.json()["access_token"]).status, 403);

  // A reply without a new refresh token leaves the one used valid; a short lifetime is what the
  // reply says and what the API then holds the token to.
  const Json omit = Json::array({"refresh_token"});
  EXPECT_EQ(atlassian.control("tokens", Json{{"omit", omit}, {"expiresIn", 1}}),
            (Json{{"next", {{"omit", omit}, {"once", true}, {"expiresIn", 1}}}}));
  const Json slim = atlassian_refresh(second).json();
  EXPECT_FALSE(slim.contains("refresh_token")) << slim;
  EXPECT_EQ(slim["expires_in"], 1);
  const Json full = atlassian_refresh(second).json();
  EXPECT_TRUE(full.contains("refresh_token")) << full;
  EXPECT_EQ(full["expires_in"], 3600);
  EXPECT_EQ(
      atlassian.post_json("/_sandbox/tokens", Json{{"omit", Json::array({"id_token"})}}).status,
      400);

  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  const Reply expired = sites(slim["access_token"]);
  EXPECT_EQ(expired.status, 401);
  EXPECT_EQ(expired.json(), (Json{{"code", 401}, {"message", "Unauthorized"}}));
  EXPECT_EQ(sites(full["access_token"]).status, 200);
}

TEST_F(AtlassianSignIn, AReuseAfterTheLeewayRevokesEveryTokenOfThatSignIn) {
  const Json signed_in = atlassian_tokens();
  const Json once = atlassian_refresh(signed_in["refresh_token"]).json();
  const Json twice = atlassian_refresh(once["refresh_token"]).json();
  const Json elsewhere = atlassian_tokens();  // another sign-in, its own family
  EXPECT_EQ(atlassian.control("limits",
                              Json{{"refreshTokenReuse",
                                    {{"leewaySeconds", 0}}}})["refreshTokenReuse"]["leewaySeconds"],
            0);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));

  const Reply reused = atlassian_refresh(signed_in["refresh_token"]);
  EXPECT_EQ(reused.status, 403);
  EXPECT_EQ(reused.json(), (Json{{"error", "invalid_grant"},
                                 {"error_description", "Unknown or invalid refresh token."}}));
  // The reused token's family goes whole: the latest refresh token and every access token.
  EXPECT_EQ(atlassian_refresh(twice["refresh_token"]).json()["error"], "invalid_grant");
  for (const Json* tokens : {&signed_in, &once, &twice}) {
    EXPECT_EQ(sites((*tokens)["access_token"]).status, 401);
  }
  EXPECT_EQ(sites(elsewhere["access_token"]).status, 200);
  EXPECT_EQ(atlassian_refresh(elsewhere["refresh_token"]).status, 200);

  // A reset forgets the revocation and brings back the 10-minute leeway.
  atlassian.post("/_sandbox/reset", "", "application/json");
  EXPECT_EQ(atlassian.control("limits")["refreshTokenReuse"]["leewaySeconds"], 600);
  EXPECT_EQ(
      atlassian
          .post_json("/_sandbox/limits", Json{{"refreshTokenReuse", {{"leewaySeconds", "soon"}}}})
          .status,
      400);
}

TEST_F(AtlassianSignIn, ASecondAppHasItsOwnSecretAndCodesAndRefreshTokensServeOnlyTheirApp) {
  const Json second = atlassian_tokens_2();
  ASSERT_TRUE(second.contains("refresh_token")) << second;
  EXPECT_EQ(sites(second["access_token"]).status, 200);

  const auto as = [&](const char* client, const char* secret, Json body) {
    body["client_id"] = client;
    body["client_secret"] = secret;
    return atlassian.post_json(kTokenPath, body);
  };
  const Json refresh{{"grant_type", "refresh_token"}, {"refresh_token", second["refresh_token"]}};
  const auto code_of = [&](const char* client) {
    return Json{{"grant_type", "authorization_code"},
                {"code", code_from(atlassian, atlassian_authorize(kAtlassianScopes,
                                                                  kAtlassianRedirect, client))},
                {"redirect_uri", kAtlassianRedirect}};
  };
  struct Case {
    const char* name;
    Reply reply;
    int status;
    const char* error;
  };
  const Case cases[] = {
      {"the first app's secret", as(kAtlassianClient2, kAtlassianSecret, refresh), 401,
       "access_denied"},
      {"its refresh token at the first app", as(kAtlassianClient, kAtlassianSecret, refresh), 403,
       "invalid_grant"},
      {"the first app's code", as(kAtlassianClient2, kAtlassianSecret2, code_of(kAtlassianClient)),
       403, "invalid_grant"},
      {"its code at the first app",
       as(kAtlassianClient, kAtlassianSecret, code_of(kAtlassianClient2)), 403, "invalid_grant"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.reply.status, c.status) << c.reply.body;
    EXPECT_EQ(c.reply.json()["error"], c.error);
  }
  // Refused elsewhere, the refresh token still serves its own app.
  EXPECT_EQ(as(kAtlassianClient2, kAtlassianSecret2, refresh).status, 200);
}

TEST_F(AtlassianSignIn, TokensOutliveARestartAndASandboxWithoutASecretRefusesEveryClient) {
  const Json before = atlassian_tokens();
  sandbox_.reset();
  SetUp();
  EXPECT_EQ(sites(before["access_token"]).status, 200);
  EXPECT_EQ(atlassian_refresh(before["refresh_token"]).status, 200);
  const std::string token = before["access_token"];
  const std::string forged =
      token.substr(0, token.size() - 2) + (token.back() == 'A' ? "BB" : "AA");
  EXPECT_EQ(sites(forged).status, 401);
  EXPECT_EQ(sites("").status, 401);

  // No secret given: the sandbox made one up, so the test's secret (or none) is wrong.
  sandbox_.reset();
  auto started = Sandbox::start(free_ports({}));
  ASSERT_TRUE(started) << started.error();
  sandbox_ = std::move(*started);
  atlassian = Peer(sandbox_->service("atlassian")->port());
  for (const char* secret : {kAtlassianSecret, ""}) {
    const Reply refused = atlassian_exchange(code_from(atlassian, atlassian_authorize()), secret);
    EXPECT_EQ(refused.status, 401) << secret;
    EXPECT_EQ(refused.json()["error"], "access_denied");
  }
}

}  // namespace
}  // namespace pellora::sandbox::test
