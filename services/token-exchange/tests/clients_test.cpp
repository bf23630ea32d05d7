// Clients that stall, hoard connections or arrive all at once, over real loopback sockets: none of
// them may keep the service from answering anyone else.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <string>
#include <vector>

#include "support.hpp"

namespace pellora::token_exchange::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const std::string kCodeRequest =
    R"({"grant_type":"authorization_code","code":"c-1","redirect_uri":"http://localhost:17654/callback"})";

// Long enough for any request on an idle machine; what a starved service misses by far.
constexpr milliseconds kPrompt{2'000};

// A normal request from another client, and whether it was answered 200 within `kPrompt`.
::testing::AssertionResult answered_promptly(const RunningService& service,
                                             const char* from = "127.0.0.1") {
  const RawClient client(service.port(), from);
  const auto start = Clock::now();
  if (!client.started() || !client.send(raw_post(kCodeRequest))) {
    return ::testing::AssertionFailure() << "could not send from " << from;
  }
  const auto answer = client.read_to_close(kPrompt);
  if (!answer)
    return ::testing::AssertionFailure() << "no answer within " << kPrompt.count() << "ms";
  if (status_of(*answer) != 200) return ::testing::AssertionFailure() << "answered: " << *answer;
  return ::testing::AssertionSuccess()
         << std::chrono::duration_cast<milliseconds>(Clock::now() - start).count() << "ms";
}

// Sends `bytes` one at a time every `pace` until the service closes the connection (or 6 s
// pass); how long the connection lasted, and whether any answer came back.
struct Dribbled {
  milliseconds lasted{0};
  bool closed = false;
  std::string received;
};
Dribbled dribble(const RawClient& client, const std::string& bytes, milliseconds pace) {
  Dribbled out;
  const auto start = Clock::now();
  std::size_t sent = 0;
  while (Clock::now() - start < std::chrono::seconds(6)) {
    if (sent < bytes.size() && !client.send(std::string_view(bytes).substr(sent++, 1))) {
      out.closed = true;
      break;
    }
    pollfd p{client.fd(), POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(pace.count())) == 1) {
      char buffer[512];
      const ssize_t n = ::recv(client.fd(), buffer, sizeof buffer, 0);
      if (n <= 0) {
        out.closed = true;
        break;
      }
      out.received.append(buffer, static_cast<std::size_t>(n));
    }
  }
  out.lasted = std::chrono::duration_cast<milliseconds>(Clock::now() - start);
  return out;
}

TEST(TokenExchangeClients, ASlowClientIsCutAtItsDeadlineWhileAnotherIsAnswered) {
  FakeUpstream upstream;
  Config config = config_for(upstream.base_url());
  config.head_deadline = milliseconds(1'000);
  config.request_deadline = milliseconds(2'000);
  const RunningService service(config);
  const std::string request = raw_post(kCodeRequest);
  const std::string head = request.substr(0, request.find("\r\n\r\n") + 4);
  const struct {
    const char* name;
    std::string sent_first;     // at once
    std::string sent_dribbled;  // then a byte every 200 ms: always busy, never done in time
    milliseconds deadline;
  } rows[] = {
      {"silent", "", "", config.head_deadline},
      {"the head a byte at a time", "", request, config.head_deadline},
      {"the body a byte at a time", head, kCodeRequest, config.request_deadline},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const RawClient slow(service.port());
    ASSERT_TRUE(slow.send(row.sent_first));
    auto cut = std::async(std::launch::async,
                          [&] { return dribble(slow, row.sent_dribbled, milliseconds(200)); });
    std::this_thread::sleep_for(milliseconds(300));
    EXPECT_TRUE(answered_promptly(service));
    const Dribbled result = cut.get();
    EXPECT_TRUE(result.closed);
    EXPECT_EQ(result.received, "");
    // Cut by the deadline counted from the accept, not by an idle timeout nor too early.
    EXPECT_GE(result.lasted, row.deadline - milliseconds(150));
    EXPECT_LE(result.lasted, row.deadline + milliseconds(1'500));
  }
}

TEST(TokenExchangeClients, ManyIdleOrDribblingConnectionsDoNotDelayARequest) {
  raise_descriptor_limit();
  FakeUpstream upstream;
  const RunningService service(config_for(upstream.base_url()));
  const struct {
    const char* name;
    int connections;
    bool dribbling;  // a byte of a request head every 300 ms on each
  } rows[] = {
      {"300 idle", 300, false},
      {"40 dribbling", 40, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<RawClient> held;
    for (int i = 0; i < row.connections; ++i) {
      held.emplace_back(service.port());
      ASSERT_TRUE(held.back().started());
    }
    std::atomic<bool> done{false};
    std::thread dribbler([&] {
      const std::string head = "POST /jira/token HTTP/1.1\r\nHost: 127.0.0.1\r\n";
      for (std::size_t at = 0; row.dribbling && !done && at < head.size(); ++at) {
        for (const auto& client : held) client.send(head.substr(at, 1));
        std::this_thread::sleep_for(milliseconds(300));
      }
    });
    std::this_thread::sleep_for(milliseconds(500));
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(answered_promptly(service)) << i;
    done = true;
    dribbler.join();
  }
}

TEST(TokenExchangeClients, OneClientOverItsCapMakesRoomFromItsOwnOldestUnfinishedRequest) {
  FakeUpstream upstream;
  Config config = config_for(upstream.base_url());
  config.max_connections_per_client = 4;
  const RunningService service(config);

  std::vector<RawClient> held;
  for (int i = 0; i < 4; ++i) {
    held.emplace_back(service.port(), "127.0.0.2");
    // Accepted in this order, so the first is the oldest.
    std::this_thread::sleep_for(milliseconds(20));
  }
  const RawClient other(service.port(), "127.0.0.3");
  // The fifth from the same address closes that address's oldest, never another client's.
  EXPECT_TRUE(answered_promptly(service, "127.0.0.2"));
  EXPECT_TRUE(held.front().read_to_close(milliseconds(1'000)).has_value());
  for (std::size_t i = 1; i < held.size(); ++i) {
    EXPECT_FALSE(held[i].read_to_close(milliseconds(20)).has_value()) << i;
  }
  EXPECT_FALSE(other.read_to_close(milliseconds(20)).has_value());
  EXPECT_TRUE(answered_promptly(service, "127.0.0.1"));
}

TEST(TokenExchangeClients, AtTheTotalCapTheOldestUnfinishedRequestMakesRoom) {
  FakeUpstream upstream;
  Config config = config_for(upstream.base_url());
  config.max_connections = 8;
  const RunningService service(config);

  std::vector<RawClient> held;
  for (int i = 0; i < 8; ++i) {
    held.emplace_back(service.port(), i == 0 ? "127.0.0.3" : "127.0.0.4");
    // Accepted in this order, so the first is the oldest.
    std::this_thread::sleep_for(milliseconds(20));
  }
  EXPECT_TRUE(answered_promptly(service));
  EXPECT_TRUE(held.front().read_to_close(milliseconds(1'000)).has_value());
  for (std::size_t i = 1; i < held.size(); ++i) {
    EXPECT_FALSE(held[i].read_to_close(milliseconds(20)).has_value()) << i;
  }
}

TEST(TokenExchangeClients, MoreIdleLoopbackConnectionsThanTheCapDoNotShutOutARequest) {
  raise_descriptor_limit();
  FakeUpstream upstream;
  const RunningService service(config_for(upstream.base_url()));
  // Behind a TLS terminator every user arrives from loopback, whose cap is the total.
  const struct {
    const char* name;
    const char* idle_from;
  } rows[] = {
      {"idle from the same address", "127.0.0.1"},
      {"idle from another loopback address", "127.0.0.6"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    std::vector<RawClient> idle;
    idle.reserve(1'100);
    for (int i = 0; i < 1'100; ++i) idle.emplace_back(service.port(), row.idle_from);
    const RawClient client(service.port(), "127.0.0.1");
    ASSERT_TRUE(client.started());
    ASSERT_TRUE(client.send(raw_post("not JSON")));
    // "Within a second" is the aim; 2 s keeps a loaded machine from failing it by chance.
    const auto answer = client.read_to_close(kPrompt);
    ASSERT_TRUE(answer.has_value()) << "no answer within " << kPrompt.count() << "ms";
    EXPECT_EQ(status_of(*answer), 400) << *answer;
  }
}

TEST(TokenExchangeClients, ABurstOfConnectionsWaitsInTheListenQueueAndIsAnswered) {
  raise_descriptor_limit();
  FakeUpstream upstream;
  RunningService service(config_for(upstream.base_url()), RunningService::Deferred{});
  // Nothing accepts yet: every connection has to fit in the listening socket's queue.
  constexpr int kBurst = 500;
  std::vector<RawClient> burst;
  burst.reserve(kBurst);
  for (int i = 0; i < kBurst; ++i) burst.emplace_back(service.port(), "127.0.0.1", false);
  // A connection the queue had no room for waits for its SYN to be sent again, a second later.
  const auto left = [](Clock::time_point end) {
    return std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(end - Clock::now()));
  };
  const auto queue_end = Clock::now() + milliseconds(900);
  int queued = 0;
  for (const auto& client : burst) queued += client.connected_within(left(queue_end)) ? 1 : 0;
  // Those left out would make every send below wait for their connect.
  ASSERT_EQ(queued, kBurst);

  for (const auto& client : burst) client.send(raw_post(kCodeRequest));
  service.start();
  const auto answers_end = Clock::now() + milliseconds(30'000);
  int answered = 0;
  for (const auto& client : burst) {
    const auto answer = client.read_to_close(left(answers_end));
    answered += answer && status_of(*answer) == 200 ? 1 : 0;
  }
  EXPECT_EQ(answered, kBurst);
  EXPECT_EQ(upstream.seen().size(), static_cast<std::size_t>(kBurst));
}

TEST(TokenExchangeClients, ASlowAuthorisationServerHoldsOnlyItsOwnRequest) {
  FakeUpstream upstream;
  upstream.answer_with([](const httplib::Request& req, httplib::Response& res) {
    if (req.body.find("SLOW") != std::string::npos)
      std::this_thread::sleep_for(milliseconds(3'000));
    res.set_content(R"({"access_token":"a"})", "application/json");
  });
  const RunningService service(config_for(upstream.base_url()));
  auto slow = std::async(std::launch::async, [&] {
    return outcome(service.post(R"({"grant_type":"refresh_token","refresh_token":"SLOW"})"));
  });
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_TRUE(answered_promptly(service));
  EXPECT_EQ(slow.wait_for(milliseconds(0)), std::future_status::timeout);
  EXPECT_EQ(slow.get(), R"(200 {"access_token":"a"})");
}

TEST(TokenExchangeClients, StoppingAnswersWhatTheWorkersHoldAndDropsTheRest) {
  FakeUpstream upstream;
  upstream.answer_with([](const httplib::Request& req, httplib::Response& res) {
    if (req.body.find("SLOW") != std::string::npos)
      std::this_thread::sleep_for(milliseconds(1'000));
    res.set_content(R"({"access_token":"a"})", "application/json");
  });
  Config config = config_for(upstream.base_url());
  config.workers = 1;
  RunningService service(config);
  const RawClient exchanging(service.port());
  exchanging.send(raw_post(R"({"grant_type":"refresh_token","refresh_token":"SLOW"})"));
  std::this_thread::sleep_for(milliseconds(300));
  const RawClient queued(service.port());
  queued.send(raw_post(kCodeRequest));
  const RawClient idle(service.port());
  std::this_thread::sleep_for(milliseconds(300));

  service.stop();
  // The exchange under way ends as it would have; the one not begun is told to come back.
  const auto exchanged = exchanging.read_to_close(milliseconds(1'000));
  ASSERT_TRUE(exchanged.has_value());
  EXPECT_EQ(status_of(*exchanged), 200) << *exchanged;
  const auto turned_away = queued.read_to_close(milliseconds(1'000));
  ASSERT_TRUE(turned_away.has_value());
  EXPECT_EQ(status_of(*turned_away), 503) << *turned_away;
  EXPECT_NE(turned_away->find(R"("error":"temporarily_unavailable")"), std::string::npos);
  EXPECT_EQ(idle.read_to_close(milliseconds(1'000)), std::optional<std::string>(""));
  EXPECT_EQ(upstream.seen().size(), 1u);
}

}  // namespace
}  // namespace pellora::token_exchange::test
