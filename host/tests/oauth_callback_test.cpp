// The OAuth loopback listener: its query reading, and real connections from sockets and curl.
#include "core/oauth/oauth_callback.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "core/oauth/callback_page.hpp"
#include "support/outcomes.hpp"
#include "util/unique_fd.hpp"

namespace pellora::oauth {
namespace {

using namespace std::chrono_literals;
using util::UniqueFd;

Json result(std::optional<std::string> code, std::optional<std::string> state) {
  Json out = {{"code", nullptr}, {"state", nullptr}};
  if (code) out["code"] = *code;
  if (state) out["state"] = *state;
  return out;
}

TEST(CallbackQuery, IsSplitThenDecodedAndNeverReadAsFormData) {
  using S = std::optional<std::string>;
  const std::tuple<std::string, S, S> cases[] = {
      {"/callback?code=abc&state=xyz", "abc", "xyz"},
      {"/callback?state=xyz&code=abc", "abc", "xyz"},
      {"/callback?code=a%2Bb+c&state=s", "a+b+c", "s"},
      {"/callback?state=a%26b%3Dc&code=1", "1", "a&b=c"},
      {"/callback?code=&state=s", "", "s"},
      {"/callback?code&state", "", ""},
      {"/callback?code=1&code=2", "2", std::nullopt},
      {"/callback?code=%zz&state=%4", "%zz", "%4"},
      {"/callback?code=%%41%4a%4A", "%AJJ", std::nullopt},
      {"/callback?code=%FF", std::nullopt, std::nullopt},
      {"/callback?code=ok&code=%FF", "ok", std::nullopt},
      {"/callback?code=%FF&code=ok", "ok", std::nullopt},
      {"/callback?co%FFde=1&state=%C3", std::nullopt, std::nullopt},
      {"/callback?code=%E2%9C%93&state=caf\xC3\xA9", "\xE2\x9C\x93", "caf\xC3\xA9"},
      {"/callback?%63ode=named&st%61te=too", "named", "too"},
      {"/callback?&code=1&&state=2&", "1", "2"},
      {"/callback?code=a=b", "a=b", std::nullopt},
      {"/?code=x?y=z", "x?y=z", std::nullopt},
      {"/callback?state=s&error=access_denied&error_description=nope", std::nullopt, "s"},
      {"/callback?Code=1&STATE=2", std::nullopt, std::nullopt},
      {"/favicon.ico", std::nullopt, std::nullopt},
      {"/callback", std::nullopt, std::nullopt},
      {"/callback?", std::nullopt, std::nullopt},
      {"http://127.0.0.1:17652/callback?code=abs", "abs", std::nullopt},
  };
  for (const auto& [target, code, state] : cases) {
    EXPECT_EQ(parse_callback_target(target), result(code, state)) << target;
  }
}

// ---- the listener over real sockets ------------------------------------------------------------

UniqueFd loopback_socket(int port, int family = AF_INET) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (family == AF_INET6) {
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
    return fd;
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return {};
  return fd;
}

// Binds 127.0.0.1:port (or [::1]:port) as the listener does; 0 picks a free port. -1 when the
// port is taken or the address is not there.
int try_bind(int port, UniqueFd* keep = nullptr, int family = AF_INET) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return -1;
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_storage storage{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    auto& address = reinterpret_cast<sockaddr_in6&>(storage);
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(static_cast<std::uint16_t>(port));
    address.sin6_addr = in6addr_loopback;
    length = sizeof address;
  } else {
    auto& address = reinterpret_cast<sockaddr_in&>(storage);
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    length = sizeof address;
  }
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0) return -1;
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &length);
  if (keep != nullptr) *keep = std::move(fd);
  return family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6&>(storage).sin6_port)
                            : ntohs(reinterpret_cast<sockaddr_in&>(storage).sin_port);
}

// Whether this machine has an IPv6 loopback address to listen on.
bool has_ipv6_loopback() { return try_bind(0, nullptr, AF_INET6) != -1; }

bool send_text(const UniqueFd& fd, const std::string& bytes) {
  return ::send(fd.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

// Everything the peer sends until it closes, or what came within the bound.
std::string read_to_end(const UniqueFd& fd, std::chrono::milliseconds bound = 10s) {
  std::string out;
  char buffer[4096];
  pollfd watched{fd.get(), POLLIN, 0};
  while (::poll(&watched, 1, static_cast<int>(bound.count())) > 0) {
    const ssize_t got = ::recv(fd.get(), buffer, sizeof buffer, 0);
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
  }
  return out;
}

class Listener : public ::testing::Test {
 protected:
  // Starts a wait on a free port and returns once it listens.
  void start(std::chrono::milliseconds timeout = 20s) {
    port_ = try_bind(0);
    start_on(port_, timeout);
  }

  void start_on(int port, std::chrono::milliseconds timeout) {
    port_ = port;
    wait_ = std::async(std::launch::async, [port, timeout] {
      return await_callback(static_cast<std::uint16_t>(port), timeout);
    });
    // Listening once neither address can be bound any more.
    const bool ipv6 = port != 0 && has_ipv6_loopback();
    for (int i = 0;
         i < 1000 && (try_bind(port) != -1 || (ipv6 && try_bind(port, nullptr, AF_INET6) != -1));
         ++i) {
      std::this_thread::sleep_for(5ms);
    }
  }

  // The outcome of the wait; a hung listener fails the test instead of hanging it.
  Result<Json> outcome() {
    if (wait_.wait_for(30s) != std::future_status::ready) {
      ADD_FAILURE() << "the listener did not finish";
      std::abort();
    }
    return wait_.get();
  }

  bool still_waiting() { return wait_.wait_for(0s) == std::future_status::timeout; }

  // After any outcome the port is free again, on both addresses: the listener never outlives its
  // call.
  void expect_port_released() const {
    EXPECT_NE(try_bind(port_), -1) << "port " << port_;
    if (has_ipv6_loopback()) {
      EXPECT_NE(try_bind(port_, nullptr, AF_INET6), -1) << "port " << port_;
    }
  }

  // A new wait on the same port takes the next redirect.
  void expect_same_port_waits_again(const std::string& code) {
    start_on(port_, 20s);
    const UniqueFd browser = loopback_socket(port_);
    ASSERT_TRUE(send_text(browser, "GET /callback?code=" + code + " HTTP/1.1\r\n\r\n"));
    EXPECT_EQ(outcome().value(), result(code, std::nullopt));
  }

  int port_ = 0;
  std::future<Result<Json>> wait_;
};

TEST_F(Listener, AnswersTheFirstRequestWithTheExactPageAndReturnsItsQuery) {
  start();
  const UniqueFd browser = loopback_socket(port_);
  ASSERT_TRUE(browser);
  ASSERT_TRUE(send_text(browser,
                        "GET /callback?code=c%2F1&state=s+2 HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                        "User-Agent: test\r\nAccept: text/html\r\n\r\n"));
  const std::string response = read_to_end(browser);
  const Result<Json> r = outcome();
  ASSERT_TRUE(r) << testing::error_text(r);
  EXPECT_EQ(*r, result("c/1", "s+2"));

  const std::string page =
      "<html><body style=\"font-family: -apple-system, sans-serif; padding: 40px; color: #333;\">"
      "Connected \xE2\x80\x94 you can close this tab and go back to Pellora.</body></html>";
  const std::size_t head_end = response.find("\r\n\r\n");
  ASSERT_NE(head_end, std::string::npos) << response;
  EXPECT_EQ(response.substr(head_end + 4), page);
  const std::string head = response.substr(0, head_end + 2);
  EXPECT_TRUE(head.starts_with("HTTP/1.1 200 OK\r\n")) << head;
  EXPECT_NE(head.find("\r\nContent-Type: text/html; charset=utf-8\r\n"), std::string::npos);
  EXPECT_NE(head.find("\r\nContent-Length: " + std::to_string(page.size()) + "\r\n"),
            std::string::npos);
  EXPECT_TRUE(std::regex_search(head, std::regex("\r\nServer: [^\r\n]+\r\n")));
  EXPECT_TRUE(
      std::regex_search(head, std::regex("\r\nDate: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d{2} "
                                         "(Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) \\d{4} "
                                         "\\d{2}:\\d{2}:\\d{2} GMT\r\n")));
  expect_port_released();
}

TEST_F(Listener, AnyFirstRequestEndsTheWait) {
  struct Case {
    const char* name;
    std::string request;
    Json expected;
    bool body_sent;
  };
  const Case cases[] = {
      {"site icon", "GET /favicon.ico HTTP/1.1\r\n\r\n", result(std::nullopt, std::nullopt), true},
      {"provider error", "GET /callback?error=access_denied&state=st HTTP/1.1\r\n\r\n",
       result(std::nullopt, "st"), true},
      {"POST with a body", "POST /callback?code=p HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc",
       result("p", std::nullopt), true},
      {"HEAD", "HEAD /callback?code=h HTTP/1.1\r\n\r\n", result("h", std::nullopt), false},
      {"HTTP/1.0, bare line feeds", "GET /?state=old HTTP/1.0\n\n", result(std::nullopt, "old"),
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    start();
    const UniqueFd client = loopback_socket(port_);
    ASSERT_TRUE(send_text(client, c.request));
    const std::string response = read_to_end(client);
    const Result<Json> r = outcome();
    ASSERT_TRUE(r) << testing::error_text(r);
    EXPECT_EQ(*r, c.expected);
    EXPECT_TRUE(response.starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(response.ends_with("</html>"), c.body_sent);
    expect_port_released();
  }
}

TEST_F(Listener, CurlReachesItAsABrowserWould) {
  for (const std::string host : {"127.0.0.1", "localhost"}) {
    SCOPED_TRACE(host);
    start();
    const std::string command = "curl -sS -i --max-time 20 'http://" + host + ":" +
                                std::to_string(port_) + "/callback?code=4%2F0Ab&state=x%26y'";
    std::string output;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
      char buffer[1024];
      while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
      EXPECT_EQ(::pclose(pipe), 0) << output;
    }
    const Result<Json> r = outcome();
    ASSERT_TRUE(r) << testing::error_text(r);
    EXPECT_EQ(*r, result("4/0Ab", "x&y"));
    EXPECT_TRUE(output.starts_with("HTTP/1.1 200 OK\r\n")) << output;
    EXPECT_TRUE(output.ends_with(std::string(kCallbackPage))) << output;
  }
}

// A redirect address that names localhost may reach either loopback address first; whichever
// the request arrives on settles the one wait, and both let go of the port.
TEST_F(Listener, ARedirectOnEitherLoopbackAddressEndsTheWait) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
  for (const int family : {AF_INET6, AF_INET}) {
    SCOPED_TRACE(family == AF_INET6 ? "[::1]" : "127.0.0.1");
    start();
    const UniqueFd spare = loopback_socket(port_, family == AF_INET6 ? AF_INET : AF_INET6);
    ASSERT_TRUE(spare);
    const UniqueFd browser = loopback_socket(port_, family);
    ASSERT_TRUE(browser);
    ASSERT_TRUE(send_text(browser, "GET /callback?code=c6&state=s6 HTTP/1.1\r\n\r\n"));
    EXPECT_TRUE(read_to_end(browser).starts_with("HTTP/1.1 200 OK\r\n"));
    EXPECT_EQ(outcome().value(), result("c6", "s6"));
    // The connection on the other address is closed with its listener.
    EXPECT_EQ(read_to_end(spare, 5s), "");
    expect_port_released();
  }

  // A cancel stops both.
  start();
  EXPECT_TRUE(cancel_callback(static_cast<std::uint16_t>(port_)));
  expect_port_released();
  EXPECT_EQ(testing::error_of(outcome()), (Error{ErrorCode::oauth_cancelled, "Sign-in cancelled"}));
  EXPECT_FALSE(loopback_socket(port_, AF_INET6));
}

TEST_F(Listener, ThePortTakenOnIpv6LoopbackFailsAsOnIpv4) {
  if (!has_ipv6_loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback address";
  UniqueFd other;
  const int taken = try_bind(0, &other, AF_INET6);
  ASSERT_NE(taken, -1);
  ASSERT_EQ(::listen(other.get(), 1), 0);
  EXPECT_EQ(testing::error_of(await_callback(static_cast<std::uint16_t>(taken), 20s)),
            (Error{ErrorCode::oauth_listen, "Address already in use (os error 98)"}));
  // Nothing is left listening on 127.0.0.1 either.
  EXPECT_NE(try_bind(taken), -1);
}

TEST_F(Listener, StrayConnectionsDoNotHoldUpTheRedirect) {
  start();
  // A spare connection that never speaks, one that stops mid-request, and ones that speak
  // something else: none of them ends or blocks the wait.
  const UniqueFd idle = loopback_socket(port_);
  const UniqueFd half = loopback_socket(port_);
  ASSERT_TRUE(send_text(half, "GET /callback?code=half HTTP/1.1\r\nHost: x\r\n"));
  const std::string garbage[] = {
      std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),  // a TLS hello
      std::string("\0\1\2\3", 4),
      "GET\r\n\r\n",
      "GET / HTTP/2.0\r\n\r\n",
      "GET /a b HTTP/1.1\r\n\r\n",
      "GET / HTTP/1.1\r\nno colon here\r\n\r\n",
      std::string(70 * 1024, 'A'),
  };
  for (const std::string& bytes : garbage) {
    const UniqueFd stray = loopback_socket(port_);
    ASSERT_TRUE(send_text(stray, bytes));
    ::shutdown(stray.get(), SHUT_WR);
    EXPECT_TRUE(read_to_end(stray).starts_with("HTTP/1.1 400 Bad Request\r\n"));
  }
  { const UniqueFd hangs_up = loopback_socket(port_); }
  EXPECT_TRUE(still_waiting());

  const UniqueFd browser = loopback_socket(port_);
  ASSERT_TRUE(send_text(browser, "GET /callback?code=real HTTP/1.1\r\n\r\n"));
  EXPECT_TRUE(read_to_end(browser).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(outcome().value(), result("real", std::nullopt));
  // The others were closed with the listener.
  EXPECT_EQ(read_to_end(idle, 5s), "");
  EXPECT_EQ(read_to_end(half, 5s), "");
  expect_port_released();
}

TEST_F(Listener, TimesOutEvenWhileARequestIsHalfSent) {
  start(300ms);
  const UniqueFd half = loopback_socket(port_);
  ASSERT_TRUE(send_text(half, "GET /callback?code=never HTTP/1.1\r\nHost: x\r\n"));
  EXPECT_EQ(testing::error_of(outcome()),
            (Error{ErrorCode::oauth_timeout, "Timed out waiting for the OAuth redirect"}));
  expect_port_released();

  // The same port can wait again at once.
  expect_same_port_waits_again("again");
}

TEST_F(Listener, ACancelEndsTheWaitAndTheSamePortListensAgainAtOnce) {
  start();
  const int elsewhere = try_bind(0);
  EXPECT_FALSE(cancel_callback(static_cast<std::uint16_t>(elsewhere)));
  EXPECT_TRUE(still_waiting());

  EXPECT_TRUE(cancel_callback(static_cast<std::uint16_t>(port_)));
  // Free by the time the cancel answers, not merely soon after.
  expect_port_released();
  EXPECT_EQ(testing::error_of(outcome()), (Error{ErrorCode::oauth_cancelled, "Sign-in cancelled"}));
  EXPECT_FALSE(cancel_callback(static_cast<std::uint16_t>(port_)));

  expect_same_port_waits_again("retry");
}

TEST_F(Listener, ARequestThatHasArrivedWinsOverACancel) {
  start();
  const UniqueFd idle = loopback_socket(port_);
  const UniqueFd browser = loopback_socket(port_);
  ASSERT_TRUE(send_text(browser, "GET /callback?code=first&state=s HTTP/1.1\r\n\r\n"));
  EXPECT_FALSE(cancel_callback(static_cast<std::uint16_t>(port_)));
  EXPECT_TRUE(read_to_end(browser).starts_with("HTTP/1.1 200 OK\r\n"));
  EXPECT_EQ(outcome().value(), result("first", "s"));
  expect_port_released();
}

TEST_F(Listener, ACancelFromManyThreadsEndsTheWaitOnce) {
  start();
  std::vector<std::future<bool>> cancels;
  for (int i = 0; i < 8; ++i) {
    cancels.push_back(std::async(std::launch::async, [port = port_] {
      return cancel_callback(static_cast<std::uint16_t>(port));
    }));
  }
  int cancelled = 0;
  for (auto& c : cancels) cancelled += c.get() ? 1 : 0;
  EXPECT_GE(cancelled, 1);
  EXPECT_EQ(testing::error_of(outcome()), (Error{ErrorCode::oauth_cancelled, "Sign-in cancelled"}));
  expect_port_released();
}

TEST_F(Listener, PortZeroListensWhereNobodyCanBeToldAndTimesOut) {
  EXPECT_EQ(testing::error_of(await_callback(0, 200ms)),
            (Error{ErrorCode::oauth_timeout, "Timed out waiting for the OAuth redirect"}));
}

TEST_F(Listener, ASecondWaitOnABusyPortFailsAtOnceWhileTheFirstGoesOn) {
  start();
  EXPECT_EQ(testing::error_of(await_callback(static_cast<std::uint16_t>(port_), 20s)),
            (Error{ErrorCode::oauth_listen, "Address already in use (os error 98)"}));
  EXPECT_TRUE(still_waiting());
  const UniqueFd browser = loopback_socket(port_);
  ASSERT_TRUE(send_text(browser, "GET /callback?code=first&state=s HTTP/1.1\r\n\r\n"));
  EXPECT_EQ(outcome().value(), result("first", "s"));

  // Taken by something else entirely.
  UniqueFd other;
  const int taken = try_bind(0, &other);
  ASSERT_EQ(::listen(other.get(), 1), 0);
  EXPECT_EQ(testing::error_of(await_callback(static_cast<std::uint16_t>(taken), 20s)),
            (Error{ErrorCode::oauth_listen, "Address already in use (os error 98)"}));
}

}  // namespace
}  // namespace pellora::oauth
