// POST /jira/token over real loopback HTTP, against a stand-in authorisation server: bad input,
// pass-through of token replies, OAuth errors in our own words, an absent or garbled upstream,
// the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <future>
#include <string>
#include <vector>

#include "exchange.hpp"
#include "support.hpp"

namespace pellora::token_exchange::test {
namespace {

const std::string kCodeRequest =
    R"({"grant_type":"authorization_code","code":"c-1","redirect_uri":"http://localhost:17654/callback"})";

struct InputRow {
  const char* name;
  const char* method;
  const char* path;
  const char* content_type;  // "" sends none
  std::string body;
  int status;
  const char* error;
  const char* description;  // checked when not empty
};

httplib::Result send(const RunningService& service, const InputRow& row) {
  auto client = service.client();
  const std::string method = row.method;
  if (method == "GET") return client.Get(row.path);
  if (method == "PUT") return client.Put(row.path, row.body, row.content_type);
  return client.Post(row.path, row.body, row.content_type);
}

TEST(TokenExchangeInput, EveryBadRequestGetsAnOAuthErrorAndTheServiceStaysUp) {
  FakeUpstream upstream;
  const RunningService service(config_for(upstream.base_url()));
  const std::string padded =
      R"({"grant_type":"authorization_code","code":"c","redirect_uri":"r","pad":")" +
      std::string(16 * 1024, 'x') + R"("})";
  const InputRow rows[] = {
      {"not JSON", "POST", "/jira/token", "application/json", R"({"grant_type":)", 400,
       "invalid_request", "The request body is not valid JSON"},
      {"JSON but not an object", "POST", "/jira/token", "application/json",
       R"(["authorization_code"])", 400, "invalid_request", ""},
      {"too large", "POST", "/jira/token", "application/json", padded, 413, "invalid_request",
       "The request body is larger than 16384 bytes"},
      {"form-encoded", "POST", "/jira/token", "application/x-www-form-urlencoded",
       "grant_type=authorization_code&code=c&redirect_uri=r", 415, "invalid_request", ""},
      {"JSON as text/plain", "POST", "/jira/token", "text/plain", kCodeRequest, 415,
       "invalid_request", ""},
      {"no content type", "POST", "/jira/token", "", kCodeRequest, 415, "invalid_request", ""},
      {"no grant type", "POST", "/jira/token", "application/json",
       R"({"code":"c","redirect_uri":"r"})", 400, "invalid_request", "grant_type is missing"},
      {"grant type not text", "POST", "/jira/token", "application/json", R"({"grant_type":1})", 400,
       "invalid_request", "grant_type is missing"},
      {"unknown grant", "POST", "/jira/token", "application/json",
       R"({"grant_type":"password","username":"u","password":"p"})", 400, "unsupported_grant_type",
       ""},
      {"code missing", "POST", "/jira/token", "application/json",
       R"({"grant_type":"authorization_code","redirect_uri":"r"})", 400, "invalid_request",
       "code is missing"},
      {"code empty", "POST", "/jira/token", "application/json",
       R"({"grant_type":"authorization_code","code":"","redirect_uri":"r"})", 400,
       "invalid_request", "code is missing"},
      {"code a number", "POST", "/jira/token", "application/json",
       R"({"grant_type":"authorization_code","code":5,"redirect_uri":"r"})", 400, "invalid_request",
       "code is missing"},
      {"redirect_uri missing", "POST", "/jira/token", "application/json",
       R"({"grant_type":"authorization_code","code":"c"})", 400, "invalid_request",
       "redirect_uri is missing"},
      {"refresh without its token", "POST", "/jira/token", "application/json",
       R"({"grant_type":"refresh_token","code":"c"})", 400, "invalid_request",
       "refresh_token is missing"},
      {"GET", "GET", "/jira/token", "", "", 405, "invalid_request", ""},
      {"PUT", "PUT", "/jira/token", "application/json", kCodeRequest, 405, "invalid_request", ""},
      {"another path", "POST", "/oauth/token", "application/json", kCodeRequest, 404,
       "invalid_request", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto result = send(service, row);
    ASSERT_TRUE(result) << outcome(result);
    EXPECT_EQ(result->status, row.status) << outcome(result);
    EXPECT_EQ(result->get_header_value("Content-Type"), "application/json");
    const Json body = Json::parse(result->body, nullptr, false);
    ASSERT_TRUE(body.is_object()) << outcome(result);
    EXPECT_EQ(body.value("error", ""), row.error) << outcome(result);
    EXPECT_TRUE(body.contains("error_description") && body["error_description"].is_string());
    if (*row.description != '\0') {
      EXPECT_EQ(body.value("error_description", ""), row.description);
    }
  }
  // None of it reached the authorisation server, and the service still exchanges a good request.
  EXPECT_TRUE(upstream.seen().empty());
  EXPECT_EQ(outcome(service.post(kCodeRequest)), R"(200 {"access_token":"a","expires_in":3600})");
}

TEST(TokenExchangeInput, RequestsThatCannotBeReadGetAnOAuthErrorAndAreClosed) {
  FakeUpstream upstream;
  const RunningService service(config_for(upstream.base_url()));
  const struct {
    const char* name;
    std::string bytes;
    int status;
    const char* body;  // "" for none
  } rows[] = {
      {"not HTTP", "HELLO\r\n\r\n", 400,
       R"({"error":"invalid_request","error_description":"Malformed request"})"},
      {"an unknown transfer coding", "POST /jira/token HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
       400, R"({"error":"invalid_request","error_description":"Malformed request"})"},
      {"a long target", "GET /jira/token?" + std::string(4000, 'q') + " HTTP/1.1\r\n\r\n", 414,
       R"({"error":"invalid_request","error_description":"The request URI is too long"})"},
      {"a large head", "GET /jira/token HTTP/1.1\r\nX-Pad: " + std::string(9000, 'p') + "\r\n\r\n",
       431,
       R"({"error":"invalid_request",)"
       R"("error_description":"The request's header fields are too large"})"},
      {"HEAD", "HEAD /jira/token HTTP/1.1\r\n\r\n", 405, ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const RawClient client(service.port());
    client.send(row.bytes);
    const auto answer = client.read_to_close(std::chrono::seconds(5));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(status_of(*answer), row.status) << *answer;
    const std::size_t end = answer->find("\r\n\r\n");
    ASSERT_NE(end, std::string::npos) << *answer;
    const std::string head = answer->substr(0, end + 2);
    for (const char* line :
         {"\r\nContent-Type: application/json\r\n", "\r\nCache-Control: no-store\r\n",
          "\r\nPragma: no-cache\r\n", "\r\nConnection: close\r\n"}) {
      EXPECT_NE(head.find(line), std::string::npos) << line << " in " << head;
    }
    EXPECT_EQ(head.find("Allow: POST") != std::string::npos, row.status == 405) << head;
    EXPECT_EQ(answer->substr(end + 4), row.body);
  }
  EXPECT_TRUE(upstream.seen().empty());
}

TEST(TokenExchangeInput, AChunkedBodyOverTheLimitIsRefusedToo) {
  FakeUpstream upstream;
  const RunningService service(config_for(upstream.base_url()));
  const std::string chunk(4096, ' ');
  const auto result = service.client().Post(
      "/jira/token",
      [&](std::size_t offset, httplib::DataSink& sink) {
        if (offset < 64 * 1024) {
          sink.write(chunk.data(), chunk.size());
        } else {
          sink.done();
        }
        return true;
      },
      "application/json");
  ASSERT_TRUE(result) << outcome(result);
  EXPECT_EQ(result->status, 413) << outcome(result);
  EXPECT_TRUE(upstream.seen().empty());
  EXPECT_EQ(service.post(kCodeRequest)->status, 200);
}

TEST(TokenExchange, TokenRepliesPassThroughAndOnlyTheServiceSuppliesTheClientCredentials) {
  FakeUpstream upstream;
  upstream.answer_with(200, R"({"access_token":"at-1","refresh_token":"rt-2","expires_in":3600,
    "scope":"offline_access read:jira-work","token_type":"Bearer","extra":"not for the app"})");
  const RunningService service(config_for(upstream.base_url()));
  const struct {
    const char* name;
    const char* request;
    Json upstream_body;
  } rows[] = {
      {"authorization code",
       // The app's own client fields, and anything else it adds, never travel on.
       R"({"grant_type":"authorization_code","code":"c-1","redirect_uri":"http://localhost:17654/callback",
          "client_id":"from-the-app","client_secret":"from-the-app","scope":"admin"})",
       {{"grant_type", "authorization_code"},
        {"client_id", "SbxPelloraAtlassianClient0000001"},
        {"client_secret", "client-secret-for-tests"},
        {"code", "c-1"},
        {"redirect_uri", "http://localhost:17654/callback"}}},
      {"refresh token",
       R"({"grant_type":"refresh_token","refresh_token":"rt-1"})",
       {{"grant_type", "refresh_token"},
        {"client_id", "SbxPelloraAtlassianClient0000001"},
        {"client_secret", "client-secret-for-tests"},
        {"refresh_token", "rt-1"}}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const auto before = upstream.seen().size();
    const auto result = service.post(row.request, "application/json; charset=utf-8");
    ASSERT_TRUE(result) << outcome(result);
    EXPECT_EQ(result->status, 200);
    EXPECT_EQ(Json::parse(result->body), Json::parse(R"({"access_token":"at-1",
      "refresh_token":"rt-2","expires_in":3600,"scope":"offline_access read:jira-work",
      "token_type":"Bearer"})"));
    EXPECT_EQ(result->get_header_value("Cache-Control"), "no-store");
    const auto seen = upstream.seen();
    ASSERT_EQ(seen.size(), before + 1);
    EXPECT_EQ(seen.back().content_type, "application/json");
    EXPECT_EQ(Json::parse(seen.back().body), row.upstream_body);
  }
}

TEST(TokenExchange, OAuthErrorsKeepTheirStatusAndCodeButNeverTheServersWords) {
  FakeUpstream upstream;
  const RunningService service(config_for(upstream.base_url()));
  const std::string grant_refused =
      R"("error_description":"The authorisation server refused the code or refresh token: it has )"
      R"(been used, has expired, was revoked or belongs to another app"})";
  const struct {
    int status;
    const char* body;
    std::string expected;
  } rows[] = {
      {403, R"({"error":"invalid_grant","error_description":"Unknown or invalid refresh token."})",
       R"(403 {"error":"invalid_grant",)" + grant_refused},
      {400, R"({"error":"invalid_grant"})", R"(400 {"error":"invalid_grant",)" + grant_refused},
      {401, R"({"error":"access_denied","error_description":null})",
       R"(401 {"error":"access_denied",)"
       R"("error_description":"The authorisation server denied access"})"},
      {503, R"({"error":"temporarily_unavailable","error_description":"Try again"})",
       R"(503 {"error":"temporarily_unavailable",)"
       R"("error_description":"The authorisation server is temporarily unavailable"})"},
      // An error dressed as a success is still an error, and not the app's to read as a 200.
      {200, R"({"error":"invalid_grant","error_description":"expired"})",
       R"(502 {"error":"invalid_grant",)" + grant_refused},
      // A code OAuth does not define becomes one it does: refused, or failed from a 5xx.
      {400, R"({"error":"unheard_of","error_description":"see unheard_of"})",
       R"(400 {"error":"invalid_request",)"
       R"("error_description":"The authorisation server refused the exchange"})"},
      {500, R"({"error":"Internal Server Error"})",
       R"(500 {"error":"server_error",)"
       R"("error_description":"The authorisation server failed to complete the exchange"})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body);
    upstream.answer_with(row.status, row.body);
    EXPECT_EQ(outcome(service.post(kCodeRequest)), row.expected);
  }
}

TEST(TokenExchange, AnUpstreamThatRepeatsItsRequestBackLeaksNeitherTheSecretNorTheCode) {
  FakeUpstream upstream;
  Config config = config_for(upstream.base_url());
  config.client_secret = "SECRET-c0d9e1";
  const RunningService service(config);
  const struct {
    const char* name;
    int status;
    std::function<Json(const std::string& request)> reply;
  } rows[] = {
      {"in error_description", 400,
       [](const std::string& r) {
         return Json{{"error", "invalid_grant"}, {"error_description", "bad request: " + r}};
       }},
      {"as the error code", 400,
       [](const std::string& r) {
         return Json{{"error", r}};
       }},
      {"in every field of a server error", 500,
       [](const std::string& r) {
         return Json{{"error", r}, {"error_description", r}, {"error_uri", r}, {"echo", r}};
       }},
      {"as the access token", 200,
       [](const std::string& r) {
         return Json{{"access_token", r}, {"token_type", "Bearer"}};
       }},
      {"in the scope of a token reply", 200,
       [](const std::string& r) {
         return Json{{"access_token", "a"}, {"scope", r}};
       }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    upstream.answer_with([&row](const httplib::Request& req, httplib::Response& res) {
      res.status = row.status;
      res.set_content(row.reply(req.body).dump(), "application/json");
    });
    const auto result = service.post(
        R"({"grant_type":"authorization_code","code":"CODE-77aa","redirect_uri":"r"})");
    ASSERT_TRUE(result) << outcome(result);
    // The stand-in did see both, so an answer without them is the service's doing.
    ASSERT_NE(upstream.seen().back().body.find("SECRET-c0d9e1"), std::string::npos);
    EXPECT_EQ(result->body.find("SECRET-c0d9e1"), std::string::npos) << outcome(result);
    EXPECT_EQ(result->body.find("CODE-77aa"), std::string::npos) << outcome(result);
    EXPECT_GE(result->status, 400) << outcome(result);
    const Json body = Json::parse(result->body, nullptr, false);
    EXPECT_TRUE(is_oauth_error_code(body.value("error", ""))) << outcome(result);
  }
}

TEST(TokenExchange, ATokenReplyCarryingTheSecretInAnyCommonEncodingIsRefused) {
  FakeUpstream upstream;
  Config config = config_for(upstream.base_url());
  config.client_secret = "tx-Secret/4b+Q9z?";
  const RunningService service(config);
  const struct {
    const char* name;
    Json reply;
    int status;  // 502 is a refusal
  } rows[] = {
      {"an ordinary reply", {{"access_token", "eyJhbGciOi.x.y"}, {"refresh_token", "r-1"}}, 200},
      {"literal", {{"access_token", "a tx-Secret/4b+Q9z? b"}}, 502},
      {"upper case", {{"access_token", "TX-SECRET/4B+Q9Z?"}}, 502},
      {"base64", {{"access_token", "dHgtU2VjcmV0LzRiK1E5ej8="}}, 502},
      {"base64url unpadded", {{"access_token", "dHgtU2VjcmV0LzRiK1E5ej8"}}, 502},
      {"base64 one byte in", {{"access_token", "QmVhcmVyOnR4LVNlY3JldC80YitROXo/OjE="}}, 502},
      {"base64 two bytes in", {{"access_token", "YWJ0eC1TZWNyZXQvNGIrUTl6P21vcmUgdGV4dA=="}}, 502},
      {"hex", {{"access_token", "74782D5365637265742F34622B51397A3F"}}, 502},
      {"percent-encoded", {{"access_token", "tx-Secret%2F4b%2BQ9z%3F"}}, 502},
      {"percent-encoded throughout",
       {{"access_token", "%74%78%2D%53%65%63%72%65%74%2F%34%62%2B%51%39%7A%3F"}},
       502},
      {"split over access and refresh token",
       {{"access_token", "xx tx-Secr"}, {"refresh_token", "et/4b+Q9z? yy"}},
       502},
      {"split the other way round", {{"access_token", "et/4b+Q9z?"}, {"scope", "tx-Secr"}}, 502},
      {"base64 split over two fields",
       {{"access_token", "dHgtU2VjcmV0"}, {"refresh_token", "LzRiK1E5ej8="}},
       502},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    upstream.answer_with(200, row.reply.dump());
    const auto result = service.post(kCodeRequest);
    ASSERT_TRUE(result) << outcome(result);
    EXPECT_EQ(result->status, row.status) << outcome(result);
    if (row.status == 200) continue;
    const Json body = Json::parse(result->body, nullptr, false);
    EXPECT_EQ(body.value("error", ""), "server_error") << outcome(result);
    EXPECT_TRUE(body.value("error_description", "").starts_with("The authorisation server's reply"))
        << outcome(result);
  }
  for (const auto& line : service.log(std::size(rows))) {
    EXPECT_EQ(line.find("4b+Q9z"), std::string::npos) << line;
  }
}

TEST(TokenExchange, AnUpstreamThatIsDownOrSilentIsTemporarilyUnavailable) {
  {
    const RunningService service(config_for("http://127.0.0.1:" + std::to_string(closed_port())));
    EXPECT_EQ(outcome(service.post(kCodeRequest)),
              R"(502 {"error":"temporarily_unavailable",)"
              R"("error_description":"The authorisation server could not be reached"})");
  }
  FakeUpstream upstream;
  std::promise<void> release;
  std::shared_future<void> gate = release.get_future().share();
  upstream.answer_with([gate](const httplib::Request&, httplib::Response& res) {
    gate.wait();
    res.set_content(R"({"access_token":"late"})", "application/json");
  });
  Config config = config_for(upstream.base_url());
  config.upstream_timeout = std::chrono::milliseconds(200);
  const RunningService service(config);
  const auto result = service.post(kCodeRequest);
  release.set_value();
  EXPECT_EQ(outcome(result),
            R"(502 {"error":"temporarily_unavailable",)"
            R"("error_description":"The authorisation server did not answer in time"})");
}

TEST(TokenExchange, UpstreamGarbageIsABadGatewayThatQuotesNothingOfIt) {
  FakeUpstream upstream;
  const RunningService service(config_for(upstream.base_url()));
  const struct {
    int status;
    const char* content_type;
    std::string body;
  } rows[] = {
      {200, "text/html", "<html>leaked-text: sign in first</html>"},
      {200, "application/json", "{}"},
      {200, "application/json", "[]"},
      {200, "application/json", R"({"access_token":""})"},
      {200, "application/json", R"({"access_token":42})"},
      {200, "application/json", R"({"token":"leaked-text"})"},
      {500, "text/plain", "leaked-text: upstream crashed"},
      {302, "text/plain", ""},
      {200, "application/json",
       R"({"access_token":"leaked-text","pad":")" + std::string(100 * 1024, 'x') + R"("})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.body.substr(0, 60));
    upstream.answer_with(row.status, row.body, row.content_type);
    const auto result = service.post(kCodeRequest);
    ASSERT_TRUE(result) << outcome(result);
    EXPECT_EQ(result->status, 502) << outcome(result);
    const Json body = Json::parse(result->body, nullptr, false);
    EXPECT_EQ(body.value("error", ""), "server_error") << outcome(result);
    EXPECT_TRUE(body.value("error_description", "").starts_with("The authorisation server's reply"))
        << outcome(result);
    EXPECT_EQ(result->body.find("leaked-text"), std::string::npos) << outcome(result);
  }
}

TEST(TokenExchangeLog, OneLinePerRequestWithoutSecretCodeOrToken) {
  FakeUpstream upstream;
  Config config = config_for(upstream.base_url());
  config.client_secret = "SECRET-5f1e";
  const RunningService service(config);
  const std::vector<std::string> never = {"SECRET-5f1e", "CODE-a9c3", "REFRESH-77b0", "ACCESS-e41d",
                                          "REFRESH-NEW-08fa"};

  upstream.answer_with(200, R"({"access_token":"ACCESS-e41d","refresh_token":"REFRESH-NEW-08fa",
                                "expires_in":3600})");
  EXPECT_EQ(service
                .post(R"({"grant_type":"authorization_code","code":"CODE-a9c3",
                             "redirect_uri":"http://localhost:17654/callback"})")
                ->status,
            200);
  EXPECT_EQ(
      service.post(R"({"grant_type":"refresh_token","refresh_token":"REFRESH-77b0"})")->status,
      200);
  upstream.answer_with(400, R"({"error":"invalid_grant",
                               "error_description":"code CODE-a9c3 was used already"})");
  EXPECT_EQ(service
                .post(R"({"grant_type":"authorization_code","code":"CODE-a9c3",
                             "redirect_uri":"r"})")
                ->status,
            400);
  // The app's text in the places a log would show it: the grant type, the path, the error code.
  upstream.answer_with(400, R"({"error":"ACCESS-e41d"})");
  EXPECT_EQ(
      service.post(R"({"grant_type":"refresh_token","refresh_token":"REFRESH-77b0"})")->status,
      400);
  EXPECT_EQ(service.post(R"({"grant_type":"CODE-a9c3"})")->status, 400);
  EXPECT_EQ(service.post(kCodeRequest, "application/json", "/jira/token/CODE-a9c3")->status, 404);
  EXPECT_EQ(service.client().Get("/jira/token?code=CODE-a9c3")->status, 405);

  const auto log = service.log(7);
  ASSERT_EQ(log.size(), 7u);
  // A line is written once its reply has gone out, so the next request's line may come first
  // under load: the lines are compared as a set, one per request.
  std::vector<std::string> expected = {
      "POST /jira/token 200 grant=authorization_code error=-",
      "POST /jira/token 200 grant=refresh_token error=-",
      "POST /jira/token 400 grant=authorization_code error=invalid_grant",
      "POST /jira/token 400 grant=refresh_token error=other",
      "POST /jira/token 400 grant=- error=unsupported_grant_type",
      "POST (other) 404 grant=- error=invalid_request",
      "GET /jira/token 405 grant=- error=invalid_request",
  };
  std::vector<std::string> logged;
  for (const auto& line : log) {
    SCOPED_TRACE(line);
    // "<UTC time> <what> <duration>ms"
    const std::size_t space = line.find(' ');
    const std::size_t last = line.rfind(' ');
    logged.push_back(line.substr(space + 1, last - space - 1));
    EXPECT_TRUE(line.ends_with("ms"));
    for (const auto& secret : never) EXPECT_EQ(line.find(secret), std::string::npos) << secret;
  }
  std::ranges::sort(logged);
  std::ranges::sort(expected);
  EXPECT_EQ(logged, expected);
}

}  // namespace
}  // namespace pellora::token_exchange::test
