// The HTTP commands against real servers on 127.0.0.1: what is sent, what comes back, and how
// redirects, proxies and broken servers are handled.
#include "core/http/http_bridge.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "core/http/address.hpp"
#include "support/http_server.hpp"
#include "support/outcomes.hpp"
#include "support/raw_server.hpp"

namespace pellora::http {
namespace {

using test::http_response;
using test::HttpServer;
using test::RawServer;
using Answer = RawServer::Answer;

constexpr const char* kProxyVariables[] = {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY",
                                           "all_proxy",  "ALL_PROXY",  "no_proxy",    "NO_PROXY"};

// Requests to 127.0.0.1 must not wander off to a proxy the machine happens to configure.
class HttpBridge : public ::testing::Test {
 protected:
  static void clear_proxy_environment() {
    for (const char* name : kProxyVariables) ::unsetenv(name);
  }
  void SetUp() override { clear_proxy_environment(); }
  void TearDown() override { clear_proxy_environment(); }
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// One request as the server received it.
struct Seen {
  std::string line;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

Seen parse_request(const std::string& raw) {
  Seen seen;
  const std::size_t head_end = raw.find("\r\n\r\n");
  const std::string head = raw.substr(0, head_end);
  seen.body = head_end == std::string::npos ? "" : raw.substr(head_end + 4);
  std::size_t begin = 0;
  for (bool first = true; begin <= head.size(); first = false) {
    std::size_t end = head.find("\r\n", begin);
    if (end == std::string::npos) end = head.size();
    const std::string line = head.substr(begin, end - begin);
    begin = end + 2;
    if (first) {
      seen.line = line;
      continue;
    }
    const std::size_t colon = line.find(':');
    seen.headers[lower(line.substr(0, colon))] = line.substr(colon + 2);
  }
  return seen;
}

Answer json_answer(const std::string& body) {
  return {http_response("200 OK", body, "Content-Type: application/json\r\n")};
}

std::string host_of(const RawServer& server) {
  return "127.0.0.1:" + std::to_string(server.port());
}

// The whole-answer exchange, as the page receives it.
Result<Json> whole(const Request& r, const Limits& limits = {}) {
  auto answer = request(r, limits);
  if (!answer) return unexpected<Error>(std::move(answer.error()));
  return answer->to_json();
}

Result<Json> whole_get(const std::string& url) {
  return whole(Request{Request::Method::get, url, std::nullopt, {}, {}});
}

TEST_F(HttpBridge, RequestsCarryExactlyTheirHeadersAndBody) {
  RawServer server([](const std::string&) { return json_answer("{}"); });
  const std::string host = host_of(server);
  struct Case {
    const char* name;
    std::function<Result<Json>(const std::string&)> call;
    std::string line;
    std::map<std::string, std::string> headers;
    std::string body;
  };
  const std::string big(2 * 1024 * 1024, 'x');
  const Case cases[] = {
      {"get without token",
       [](auto& u) { return get_json(u + "/items?q=1", std::nullopt); },
       "GET /items?q=1 HTTP/1.1",
       {{"host", host}, {"accept", "*/*"}},
       ""},
      {"get with token",
       [](auto& u) { return get_json(u + "/me", "xoxp-1"); },
       "GET /me HTTP/1.1",
       {{"host", host}, {"accept", "*/*"}, {"authorization", "Bearer xoxp-1"}},
       ""},
      {"json body, members sorted, UTF-8 as is",
       [](auto& u) {
         return post_json(
             u + "/token", std::nullopt,
             Json{{"redirect_uri", "http://x/"}, {"grant_type", "g"}, {"code", "\xC3\xA9"}});
       },
       "POST /token HTTP/1.1",
       {{"host", host},
        {"accept", "*/*"},
        {"content-type", "application/json"},
        {"content-length", "57"}},
       "{\"code\":\"\xC3\xA9\",\"grant_type\":\"g\",\"redirect_uri\":\"http://x/\"}"},
      {"json null",
       [](auto& u) { return post_json(u + "/n", "t", nullptr); },
       "POST /n HTTP/1.1",
       {{"host", host},
        {"accept", "*/*"},
        {"authorization", "Bearer t"},
        {"content-type", "application/json"},
        {"content-length", "4"}},
       "null"},
      {"form body",
       [](auto& u) {
         return post_form(u + "/f", std::nullopt, {{"x", "a b&c"}});
       },
       "POST /f HTTP/1.1",
       {{"host", host},
        {"accept", "*/*"},
        {"content-type", "application/x-www-form-urlencoded"},
        {"content-length", "9"}},
       "x=a+b%26c"},
      {"empty form",
       [](auto& u) { return post_form(u + "/f", std::nullopt, {}); },
       "POST /f HTTP/1.1",
       {{"host", host},
        {"accept", "*/*"},
        {"content-type", "application/x-www-form-urlencoded"},
        {"content-length", "0"}},
       ""},
      // The whole-answer exchange sends as the three commands do.
      {"exchange: GET",
       [](auto& u) {
         return whole(Request{Request::Method::get, u + "/g", "t", {}, {}});
       },
       "GET /g HTTP/1.1",
       {{"host", host}, {"accept", "*/*"}, {"authorization", "Bearer t"}},
       ""},
      {"exchange: POST json",
       [](auto& u) {
         return whole(
             Request{Request::Method::post, u + "/j", std::nullopt, Json{{"b", 1}, {"a", 2}}, {}});
       },
       "POST /j HTTP/1.1",
       {{"host", host},
        {"accept", "*/*"},
        {"content-type", "application/json"},
        {"content-length", "13"}},
       R"({"a":2,"b":1})"},
      {"exchange: POST form",
       [](auto& u) {
         return whole(
             Request{Request::Method::post, u + "/f", std::nullopt, {}, {{{"x", "a b&c"}}}});
       },
       "POST /f HTTP/1.1",
       {{"host", host},
        {"accept", "*/*"},
        {"content-type", "application/x-www-form-urlencoded"},
        {"content-length", "9"}},
       "x=a+b%26c"},
      {"exchange: POST without a body names no type",
       [](auto& u) {
         return whole(Request{Request::Method::post, u + "/e", std::nullopt, {}, {}});
       },
       "POST /e HTTP/1.1",
       {{"host", host}, {"accept", "*/*"}, {"content-length", "0"}},
       ""},
      {"large body without Expect",
       [&](auto& u) { return post_json(u + "/big", std::nullopt, big); },
       "POST /big HTTP/1.1",
       {{"host", host},
        {"accept", "*/*"},
        {"content-type", "application/json"},
        {"content-length", std::to_string(big.size() + 2)}},
       "\"" + big + "\""},
  };
  std::size_t seen_before = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Result<Json> result = c.call(server.origin());
    ASSERT_TRUE(result) << testing::error_text(result);
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), seen_before + 1);
    seen_before = requests.size();
    const Seen seen = parse_request(requests.back());
    EXPECT_EQ(seen.line, c.line);
    EXPECT_EQ(seen.headers, c.headers);  // nothing else: no User-Agent, Accept-Encoding, Cookie
    EXPECT_EQ(seen.body, c.body);
  }
}

TEST_F(HttpBridge, BearerTokenIsSentUnchanged) {
  RawServer server([](const std::string&) { return json_answer("{}"); });
  for (const std::string token : {"", " padded ", "tab\tinside", "caf\xC3\xA9"}) {
    SCOPED_TRACE("[" + token + "]");
    ASSERT_TRUE(get_json(server.url("/"), token).has_value());
    const std::string raw = server.requests().back();
    EXPECT_NE(raw.find("\r\nAuthorization: Bearer " + token + "\r\n"), std::string::npos) << raw;
  }
}

TEST_F(HttpBridge, UnusableUrlOrTokenFailsBeforeAnythingIsSent) {
  RawServer server([](const std::string&) { return json_answer("{}"); });
  const std::string port = std::to_string(server.port());
  const std::pair<std::string, std::optional<std::string>> urls_and_tokens[] = {
      {"", std::nullopt},
      {"not a url", std::nullopt},
      {"/relative/path", std::nullopt},
      {"http://", std::nullopt},
      {"http://exa mple.com/", std::nullopt},
      {"http://127.0.0.1:99999/", std::nullopt},
      {server.url("/"), "line\nbreak"},
      {server.url("/"), "carriage\rreturn"},
      {server.url("/"), std::string("nul\0byte", 8)},
      {server.url("/"), "bell\x07"},
      {server.url("/"), "del\x7F"},
  };
  for (const auto& [url, token] : urls_and_tokens) {
    SCOPED_TRACE(url);
    for (const auto& r : {get_json(url, token), post_form(url, token, {{"a", "b"}})}) {
      EXPECT_EQ(testing::error_text(r), "builder error");
      EXPECT_EQ(testing::error_code(r), ErrorCode::http_invalid_request);
    }
  }
  const std::pair<std::string, std::string> schemes[] = {
      {"ftp://127.0.0.1:" + port + "/x", "builder error for url (ftp://127.0.0.1:" + port + "/x)"},
      {"FILE:///etc/passwd", "builder error for url (file:///etc/passwd)"},
      {"mailto:someone@example.com", "builder error for url (mailto:someone@example.com)"},
  };
  for (const auto& [url, expected] : schemes) {
    // The scheme is checked before the token.
    const auto r = post_json(url, "bad\ntoken", nullptr);
    EXPECT_EQ(testing::error_text(r), expected);
    EXPECT_EQ(testing::error_code(r), ErrorCode::http_invalid_request);
  }
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(HttpBridge, UrlsAreCleanedAsABrowserWouldSendThem) {
  RawServer server([](const std::string&) { return json_answer("{}"); });
  const std::string origin = server.origin();
  const std::pair<std::string, std::string> cases[] = {
      {origin + "/a b?c d", "GET /a%20b?c%20d HTTP/1.1"},
      {"  \t" + origin + "/trimmed \n ", "GET /trimmed HTTP/1.1"},
      {origin + "/x\ty\nz\r", "GET /xyz HTTP/1.1"},
      {origin + "/ctl\x01\x7F/caf\xC3\xA9", "GET /ctl%01%7F/caf%C3%A9 HTTP/1.1"},
      {origin + "/kept%zz%41?a=%2B+b", "GET /kept%zz%41?a=%2B+b HTTP/1.1"},
      {origin + "/frag?q=1#not-sent", "GET /frag?q=1 HTTP/1.1"},
      {origin, "GET / HTTP/1.1"},
  };
  for (const auto& [url, line] : cases) {
    SCOPED_TRACE(url);
    ASSERT_TRUE(get_json(url, std::nullopt).has_value());
    EXPECT_EQ(parse_request(server.requests().back()).line, line);
  }
}

TEST_F(HttpBridge, ReplyRuleAppliesToWhatTheServerSends) {
  struct Case {
    int status;
    std::string body;
    std::string json;  // the expected value as compact JSON, or empty when an error is expected
    std::string error;
    ErrorCode code = ErrorCode::http_decode;
  };
  std::string nested;
  for (int i = 0; i < 129; ++i) nested += "[";
  std::string huge = "[";
  for (int i = 0; i < 400'000; ++i) huge += "\"0123456789abcdef\",";
  huge += "0]";
  const std::vector<Case> cases = {
      {200, R"({"ok":true,"n":[1,2]})", R"({"n":[1,2],"ok":true})", ""},
      {204, "", "null", ""},
      {202, "", "null", ""},
      {200, " \r\n ", "null", ""},
      {401, "", "", "Request failed with status 401 Unauthorized", ErrorCode::http_status},
      {401, R"({"error":"invalid_auth"})", R"({"error":"invalid_auth"})", ""},
      {500, "\n", "", "Request failed with status 500 Internal Server Error",
       ErrorCode::http_status},
      {599, "", "", "Request failed with status 599 <unknown status code>", ErrorCode::http_status},
      {200, "OK", "", "expected value at line 1 column 1"},
      {200, "{\"a\":\"\xFF\xFE\"}", "{\"a\":\"\xEF\xBF\xBD\xEF\xBF\xBD\"}", ""},
      {200, nested, "", "recursion limit exceeded at line 1 column 129"},
      {200, "{\"cut\": [1, 2", "", "EOF while parsing a list at line 1 column 13"},
  };
  HttpServer server;
  server.handlers().Get(R"(/case/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    const Case& c = cases.at(std::stoul(req.matches[1]));
    res.status = c.status;
    res.set_content(c.body, "application/json");
  });
  server.handlers().Get("/huge", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(huge, "application/json");
  });
  server.handlers().Get("/chunked", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](std::size_t, httplib::DataSink& sink) {
      sink.write("{\"parts\":", 9);
      sink.write("[1,2]}", 6);
      sink.done();
      return true;
    });
  });
  server.start();

  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(std::to_string(cases[i].status) + " " + cases[i].body.substr(0, 40));
    const Result<Json> result = get_json(server.url("/case/" + std::to_string(i)), std::nullopt);
    if (cases[i].error.empty()) {
      ASSERT_TRUE(result) << testing::error_text(result);
      EXPECT_EQ(*result, Json::parse(cases[i].json));
    } else {
      EXPECT_EQ(testing::error_text(result), cases[i].error);
      EXPECT_EQ(testing::error_code(result), cases[i].code);
    }
  }
  const Result<Json> huge_result = get_json(server.url("/huge"), std::nullopt);
  ASSERT_TRUE(huge_result) << testing::error_text(huge_result);
  EXPECT_EQ(huge_result->size(), 400'001u);
  EXPECT_EQ(get_json(server.url("/chunked"), std::nullopt).value(),
            Json::parse(R"({"parts":[1,2]})"));
}

TEST_F(HttpBridge, BrokenExchangesFailWithTheirOwnText) {
  const std::string head_200 = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n";
  const Limits short_wait{std::chrono::seconds(5), std::chrono::milliseconds(300)};
  // The page's words stay those of the failure it can see; the code says what happened.
  using enum ErrorCode;
  struct Case {
    const char* name;
    Answer answer;
    Limits limits;
    std::string error;  // "{url}" stands for the requested URL
    ErrorCode code;
  };
  const Case cases[] = {
      {"never answers",
       {"", Answer::End::hang},
       short_wait,
       "error sending request for url ({url}): operation timed out",
       http_timeout},
      // Slow is slow, whether the head had arrived or not.
      {"stalls mid-body",
       {head_200 + "Content-Length: 50\r\n\r\n{\"a\":", Answer::End::hang},
       short_wait,
       "error sending request for url ({url}): operation timed out",
       http_timeout},
      {"closes mid-body",
       {head_200 + "Content-Length: 100\r\n\r\n{\"a\":1"},
       {},
       "error decoding response body",
       http_decode},
      {"resets mid-body",
       {head_200 + "Content-Length: 100\r\n\r\n{\"a\":1", Answer::End::reset},
       {},
       "error decoding response body",
       http_decode},
      {"resets before answering",
       {"", Answer::End::reset},
       {},
       "error sending request for url ({url})",
       http_unreachable},
      {"closes before answering",
       {""},
       {},
       "error sending request for url ({url})",
       http_unreachable},
      {"answers garbage",
       {"hello there\r\n\r\n"},
       {},
       "error sending request for url ({url})",
       http_unreachable},
      {"breaks its chunking",
       {head_200 + "Transfer-Encoding: chunked\r\n\r\nzz\r\n"},
       {},
       "error decoding response body",
       http_decode},
      {"sends more than the cap",
       {http_response("200 OK", std::string(4096, ' '))},
       Limits{.max_body = 1024},
       "answer too large (over 1 KB) for url ({url})",
       http_too_large},
      {"sends more than the cap without naming a length",
       {head_200 + "Connection: close\r\n\r\n" + std::string(3 * 1024 * 1024, '1')},
       Limits{.max_body = 2 * 1024 * 1024 + 512 * 1024},
       "answer too large (over 2.5 MB) for url ({url})",
       http_too_large},
      // Refused at the head: the body never comes, so waiting for it would end in a time-out.
      {"announces more than the ceiling",
       {head_200 + "Content-Length: 16777217\r\n\r\n[", Answer::End::hang},
       Limits{.total = std::chrono::seconds(5)},
       "answer too large (over 16 MB) for url ({url})",
       http_too_large},
      {"announces exactly the cap, then stalls",
       {head_200 + "Content-Length: 1024\r\n\r\n[", Answer::End::hang},
       Limits{.total = std::chrono::milliseconds(300), .max_body = 1024},
       "error sending request for url ({url}): operation timed out",
       http_timeout},
      {"names its own reason",
       {"HTTP/1.1 401 Go Away\r\nContent-Length: 0\r\n\r\n"},
       {},
       "Request failed with status 401 Unauthorized",
       http_status},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](const std::string&) { return c.answer; });
    const std::string url = server.url("/x");
    const std::string expected = std::regex_replace(c.error, std::regex("\\{url\\}"), url);
    const auto result = get_json(url, "t", c.limits);
    EXPECT_EQ(testing::error_text(result), expected);
    EXPECT_EQ(testing::error_code(result), c.code);
  }

  // Ends when the server closes, with no length given.
  RawServer until_close([](const std::string&) {
    return Answer{"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n[\"all\"]"};
  });
  EXPECT_EQ(get_json(until_close.url("/"), std::nullopt).value(), Json::parse(R"(["all"])"));
}

// Any final status is an answer; only a 2xx body that is not JSON fails, as the reply rule's does.
TEST_F(HttpBridge, TheExchangeAnswersWithStatusRetryAfterAndBody) {
  const std::string json = "Content-Type: application/json\r\n";
  struct Case {
    const char* name;
    std::string answer;
    std::string expected;  // the answer as compact JSON, or the error text
    std::optional<ErrorCode> code = std::nullopt;
  };
  const Case cases[] = {
      {"200 with JSON", http_response("200 OK", R"({"ok":true})", json),
       R"({"body":{"ok":true},"headers":{},"status":200})"},
      {"204 blank", http_response("204 No Content", ""),
       R"({"body":null,"headers":{},"status":204})"},
      {"401 blank", http_response("401 Unauthorized", ""),
       R"({"body":null,"headers":{},"status":401})"},
      {"401 with JSON", http_response("401 Unauthorized", R"({"error":"invalid_auth"})", json),
       R"({"body":{"error":"invalid_auth"},"headers":{},"status":401})"},
      {"429 with Retry-After",
       http_response("429 Too Many Requests", R"({"ok":false,"error":"ratelimited"})",
                     json + "Retry-After: 30\r\n"),
       R"({"body":{"error":"ratelimited","ok":false},"headers":{"retry-after":"30"},"status":429})"},
      {"503 HTML page, Retry-After as a date",
       http_response("503 Service Unavailable", "<html>busy</html>",
                     "retry-after:  Wed, 21 Oct 2026 07:28:00 GMT \r\n"),
       R"({"body":null,"headers":{"retry-after":"Wed, 21 Oct 2026 07:28:00 GMT"},"status":503})"},
      {"500 not JSON", http_response("500 Internal Server Error", "oops"),
       R"({"body":null,"headers":{},"status":500})"},
      {"302 without a Location", http_response("302 Found", ""),
       R"({"body":null,"headers":{},"status":302})"},
      {"599 blank", http_response("599 Whatever", " \n"),
       R"({"body":null,"headers":{},"status":599})"},
      {"an interim answer's Retry-After is not the final one's",
       "HTTP/1.1 100 Continue\r\nRetry-After: 9\r\n\r\n" + http_response("200 OK", "[]"),
       R"({"body":[],"headers":{},"status":200})"},
      {"200 not JSON", http_response("200 OK", "OK"), "expected value at line 1 column 1",
       ErrorCode::http_decode},
      {"200 two values", http_response("200 OK", "{}{}"), "trailing characters at line 1 column 3",
       ErrorCode::http_decode},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawServer server([&](const std::string&) { return Answer{c.answer}; });
    const Result<Json> result = whole_get(server.url("/x"));
    if (!c.code) {
      ASSERT_TRUE(result) << testing::error_text(result);
      EXPECT_EQ(result->dump(), c.expected);
    } else {
      EXPECT_EQ(testing::error_text(result), c.expected);
      EXPECT_EQ(testing::error_code(result), *c.code);
    }
  }

  // Only the final hop's Retry-After counts: a redirect's speaks for the redirect.
  RawServer final_hop([](const std::string& request) {
    if (request.starts_with("GET /quiet "))
      return Answer{http_response("429 Too Many Requests", "")};
    return Answer{http_response("429 Too Many Requests", "", "Retry-After: 7\r\n")};
  });
  RawServer first_hop([&](const std::string& request) {
    const std::string path = request.starts_with("GET /to-quiet ") ? "/quiet" : "/loud";
    return Answer{"HTTP/1.1 307 Temporary Redirect\r\nRetry-After: 99\r\nLocation: " +
                  final_hop.url(path) + "\r\nContent-Length: 0\r\n\r\n"};
  });
  EXPECT_EQ(whole_get(first_hop.url("/to-quiet")).value().dump(),
            R"({"body":null,"headers":{},"status":429})");
  EXPECT_EQ(whole_get(first_hop.url("/to-loud")).value().dump(),
            R"({"body":null,"headers":{"retry-after":"7"},"status":429})");
  // The cap holds whatever the status.
  RawServer big([](const std::string&) {
    return Answer{http_response("429 Too Many Requests", std::string(2048, ' '))};
  });
  const auto capped = whole(Request{Request::Method::get, big.url("/x"), std::nullopt, {}, {}},
                            Limits{.max_body = 1024});
  EXPECT_EQ(testing::error_text(capped),
            "answer too large (over 1 KB) for url (" + big.url("/x") + ")");
  EXPECT_EQ(testing::error_code(capped), ErrorCode::http_too_large);
}

TEST_F(HttpBridge, UnreachableServersFailWithTheUrlAsRequested) {
  int port = 0;
  {
    // A port that was just free: nothing listens there now.
    RawServer gone([](const std::string&) { return Answer{}; });
    port = gone.port();
  }
  const std::string refused = "http://127.0.0.1:" + std::to_string(port);
  EXPECT_EQ(testing::error_text(get_json(refused, std::nullopt)),
            "error sending request for url (" + refused + "/)");
  EXPECT_EQ(testing::error_code(get_json(refused, std::nullopt)), ErrorCode::http_unreachable);

  // TLS against a server that does not speak it.
  RawServer plain([](const std::string&) { return Answer{http_response("200 OK", "{}")}; });
  const std::string https = "https://127.0.0.1:" + std::to_string(plain.port()) + "/secure";
  EXPECT_EQ(testing::error_text(get_json(https, "t")),
            "error sending request for url (" + https + ")");
}

// Redirect servers: A and B on two ports; A is also reachable as localhost.
class HttpBridgeRedirects : public HttpBridge {
 protected:
  void SetUp() override {
    HttpBridge::SetUp();
    for (HttpServer* server : {&a_, &b_}) {
      const std::string name = server == &a_ ? "A" : "B";
      server->handlers().Get("/final",
                             [this, name](const httplib::Request& req, httplib::Response& res) {
                               record(name, req);
                               res.set_content(Json{{"at", name}}.dump(), "application/json");
                             });
      server->handlers().Get(R"(/go/(\d{3})/(.*))",
                             [](const httplib::Request& req, httplib::Response& res) {
                               res.status = std::stoi(req.matches[1]);
                               res.set_header("Location", target(req.matches[2]));
                             });
      server->handlers().Post(R"(/go/(\d{3})/(.*))",
                              [](const httplib::Request& req, httplib::Response& res) {
                                res.status = std::stoi(req.matches[1]);
                                res.set_header("Location", target(req.matches[2]));
                              });
      server->handlers().Get(
          "/echo", [this](const httplib::Request& req, httplib::Response& res) { echo(req, res); });
      server->handlers().Post(
          "/echo", [this](const httplib::Request& req, httplib::Response& res) { echo(req, res); });
      server->handlers().Get(R"(/hop/(\d+))",
                             [](const httplib::Request& req, httplib::Response& res) {
                               const int left = std::stoi(req.matches[1]);
                               if (left == 0)
                                 return res.set_content(R"({"hops":"done"})", "application/json");
                               res.status = 302;
                               res.set_header("Location", "/hop/" + std::to_string(left - 1));
                             });
      server->start();
    }
  }

  // "/go/302/~A/final" redirects to A's /final; "~B", "~L" (A as localhost) likewise.
  static std::string target(std::string rest) {
    rest =
        std::regex_replace(rest, std::regex("~A"), "http://127.0.0.1:" + std::to_string(port_a_));
    rest =
        std::regex_replace(rest, std::regex("~B"), "http://127.0.0.1:" + std::to_string(port_b_));
    return std::regex_replace(rest, std::regex("~L"),
                              "http://localhost:" + std::to_string(port_a_));
  }

  void record(const std::string& name, const httplib::Request& req) {
    std::lock_guard lock(mutex_);
    last_server_ = name;
    last_headers_.clear();
    for (const auto& [key, value] : req.headers) last_headers_[lower(key)] = value;
  }

  void echo(const httplib::Request& req, httplib::Response& res) {
    res.set_content(Json{{"method", req.method},
                         {"body", req.body},
                         {"type", req.get_header_value("Content-Type")}}
                        .dump(),
                    "application/json");
  }

  std::optional<std::string> last_header(const std::string& name) {
    std::lock_guard lock(mutex_);
    const auto found = last_headers_.find(name);
    if (found == last_headers_.end()) return std::nullopt;
    return found->second;
  }

  HttpServer a_;
  HttpServer b_;
  static inline int port_a_ = 0;
  static inline int port_b_ = 0;
  std::mutex mutex_;
  std::string last_server_;
  std::map<std::string, std::string> last_headers_;
};

TEST_F(HttpBridgeRedirects, CredentialsStayWithTheirHostAndPort) {
  port_a_ = a_.port();
  port_b_ = b_.port();
  const std::string a = a_.url("");
  const std::string b = b_.url("");
  struct Case {
    std::string path;  // on A
    std::string final_server;
    bool authorization;
    std::string referer;
  };
  const Case cases[] = {
      {"/go/302//final", "A", true, a + "/go/302//final"},
      {"/go/301/~A/final", "A", true, a + "/go/301/~A/final"},
      {"/go/307/~B/final", "B", false, a + "/go/307/~B/final"},
      {"/go/308/~L/final", "A", false, a + "/go/308/~L/final"},
      // Once dropped, the token does not come back when the chain returns to its host.
      {"/go/302/~B/go/303/~A/final", "A", false, b + "/go/303/" + a + "/final"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const Result<Json> result = get_json(a + c.path, "secret");
    ASSERT_TRUE(result) << testing::error_text(result);
    EXPECT_EQ((*result)["at"], c.final_server);
    EXPECT_EQ(last_header("authorization").has_value(), c.authorization);
    if (c.authorization) {
      EXPECT_EQ(last_header("authorization"), "Bearer secret");
    }
    EXPECT_EQ(last_header("referer"), c.referer);
    EXPECT_FALSE(last_header("cookie").has_value());
  }

  // The Referer leaves out user name, password and fragment.
  const std::string with_credentials =
      "http://user:pw@127.0.0.1:" + std::to_string(port_a_) + "/go/302//final#part";
  ASSERT_TRUE(get_json(with_credentials, std::nullopt).has_value());
  EXPECT_EQ(last_header("referer"), a + "/go/302//final");
}

TEST_F(HttpBridgeRedirects, MethodAndBodyFollowTheStatus) {
  const std::pair<int, Json> cases[] = {
      {301, Json{{"method", "GET"}, {"body", ""}, {"type", ""}}},
      {302, Json{{"method", "GET"}, {"body", ""}, {"type", ""}}},
      {303, Json{{"method", "GET"}, {"body", ""}, {"type", ""}}},
      {307, Json{{"method", "POST"}, {"body", "{\"k\":1}"}, {"type", "application/json"}}},
      {308, Json{{"method", "POST"}, {"body", "{\"k\":1}"}, {"type", "application/json"}}},
  };
  for (const auto& [status, expected] : cases) {
    SCOPED_TRACE(status);
    const auto result =
        post_json(a_.url("/go/" + std::to_string(status) + "//echo"), std::nullopt, Json{{"k", 1}});
    ASSERT_TRUE(result) << testing::error_text(result);
    EXPECT_EQ(*result, expected);
  }
}

TEST_F(HttpBridgeRedirects, ChainsStopAtTheEleventhRedirectOrAnUnusableTarget) {
  EXPECT_EQ(get_json(a_.url("/hop/10"), std::nullopt).value(), Json::parse(R"({"hops":"done"})"));
  EXPECT_EQ(testing::error_text(get_json(a_.url("/hop/11"), std::nullopt)),
            "error following redirect for url (" + a_.url("/hop/1") + ")");
  const std::string cases[] = {
      "/go/302/ftp:%2F%2F127.0.0.1%2Fx",
      "/go/307/http:%2F%2Fexa%20mple%2F",
  };
  for (const std::string& path : cases) {
    SCOPED_TRACE(path);
    EXPECT_EQ(testing::error_text(get_json(a_.url(path), std::nullopt)),
              "error following redirect for url (" + a_.url(path) + ")");
  }
  // A server that redirects to itself forever.
  RawServer self([](const std::string&) {
    return Answer{"HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n"};
  });
  const auto endless = get_json(self.url("/again"), std::nullopt);
  EXPECT_EQ(testing::error_text(endless),
            "error following redirect for url (" + self.url("/again") + ")");
  EXPECT_EQ(testing::error_code(endless), ErrorCode::http_redirect);
  EXPECT_EQ(self.requests().size(), 11u);
}

TEST(HttpAddresses, RefererDropsCredentialsAndFragmentAndNeverDowngrades) {
  const auto address = [](const std::string& url) { return *parse_request_url(url); };
  const std::tuple<std::string, std::string, std::optional<std::string>> cases[] = {
      {"https://u:p@Example.com:443/a?b#c", "https://other.example/", "https://example.com/a?b"},
      {"http://example.com/a", "https://example.com/", "http://example.com/a"},
      {"https://example.com/a", "http://example.com/", std::nullopt},
  };
  for (const auto& [from, to, referer] : cases) {
    EXPECT_EQ(referer_for(address(from), address(to)), referer) << from << " -> " << to;
  }
  EXPECT_TRUE(
      same_host_and_port(address("http://EXAMPLE.com/"), address("http://example.com:80/x")));
  EXPECT_FALSE(same_host_and_port(address("http://example.com/"), address("https://example.com/")));
  EXPECT_TRUE(same_host_and_port(address("http://h:8443/"), address("https://h:8443/")));
}

TEST_F(HttpBridge, ProxiesComeFromTheEnvironmentInEitherCase) {
  RawServer proxy([](const std::string& request) {
    if (request.starts_with("CONNECT"))
      return Answer{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n"};
    return json_answer(R"({"via":"proxy"})");
  });
  RawServer direct([](const std::string&) { return json_answer(R"({"via":"direct"})"); });
  const std::string proxy_url = proxy.origin();
  const std::string elsewhere = "http://pellora-test.invalid/x?y=1";
  struct Case {
    std::map<std::string, std::string> env;
    std::string url;
    std::string via;
  };
  const Case cases[] = {
      {{{"HTTP_PROXY", proxy_url}}, elsewhere, "proxy"},
      {{{"http_proxy", proxy_url}}, elsewhere, "proxy"},
      {{{"ALL_PROXY", proxy_url}}, elsewhere, "proxy"},
      {{{"all_proxy", proxy_url}}, elsewhere, "proxy"},
      {{{"http_proxy", proxy_url}, {"HTTP_PROXY", "http://127.0.0.1:1"}}, elsewhere, "proxy"},
      {{{"HTTPS_PROXY", proxy_url}}, direct.url("/"), "direct"},
      {{{"HTTP_PROXY", proxy_url}, {"NO_PROXY", "127.0.0.1"}}, direct.url("/"), "direct"},
      {{{"http_proxy", proxy_url}, {"no_proxy", "example.org,127.0.0.1"}},
       direct.url("/"),
       "direct"},
      {{{"HTTP_PROXY", proxy_url}}, direct.url("/"), "proxy"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url + " " + c.env.begin()->first);
    clear_proxy_environment();
    for (const auto& [name, value] : c.env) ::setenv(name.c_str(), value.c_str(), 1);
    const Result<Json> result = get_json(c.url, std::nullopt);
    ASSERT_TRUE(result) << testing::error_text(result);
    EXPECT_EQ((*result)["via"], c.via);
  }
  EXPECT_EQ(parse_request(proxy.requests().front()).line, "GET " + elsewhere + " HTTP/1.1");

  // https goes through HTTPS_PROXY with CONNECT, and the token is not shown to the proxy.
  clear_proxy_environment();
  ::setenv("HTTPS_PROXY", proxy_url.c_str(), 1);
  EXPECT_EQ(testing::error_text(get_json("https://pellora-test.invalid/api", "secret")),
            "error sending request for url (https://pellora-test.invalid/api)");
  const std::string connect = proxy.requests().back();
  EXPECT_TRUE(connect.starts_with("CONNECT pellora-test.invalid:443 HTTP/1.1\r\n")) << connect;
  EXPECT_EQ(connect.find("secret"), std::string::npos);
}

}  // namespace
}  // namespace pellora::http
