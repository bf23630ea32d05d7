// The dispatcher on real threads against loopback servers: replies settle once each, in the order
// the work finishes, a waiting OAuth listener never holds a pool worker, and a service that never
// answers never holds up the store.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <iostream>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/router.hpp"
#include "core/commands/host_commands.hpp"
#include "core/sql/connection_pool.hpp"
#include "core/sql/sql_plugin.hpp"
#include "core/workers/thread_pool.hpp"
#include "sql_test_support.hpp"
#include "support/closed_port.hpp"
#include "support/memory_store.hpp"
#include "support/raw_server.hpp"
#include "support/replies.hpp"
#include "util/unique_fd.hpp"

namespace pellora {
namespace {

using Bytes = std::vector<unsigned char>;

using test::listen_on_loopback;
using testing::MemoryStore;
using testing::Replies;

// A loopback service whose /slow answers only when the test lets it.
class GatedServer {
 public:
  GatedServer() {
    server_.Get("/slow", [this](const httplib::Request&, httplib::Response& res) {
      gate_.wait();
      res.set_content(R"({"which":"slow"})", "application/json");
    });
    const auto fast = [](const httplib::Request& req, httplib::Response& res) {
      res.set_content(R"({"which":"fast )" + std::string(req.matches[1]) + R"("})",
                      "application/json");
    };
    server_.Get(R"(/fast/(\d+))", fast);
    server_.Post(R"(/fast/(\d+))", fast);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~GatedServer() {
    open_gate();
    server_.stop();
    thread_.join();
  }
  void open_gate() {
    std::call_once(opened_, [this] { release_.set_value(); });
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  std::promise<void> release_;
  std::shared_future<void> gate_ = release_.get_future().share();
  std::once_flag opened_;
  int port_ = 0;
  std::thread thread_;
};

std::string outcomes_of(const std::vector<Replies::Settled>& settled) {
  std::string s;
  for (const auto& r : settled) s += r.call + ": " + r.outcome + "\n";
  return s;
}

TEST(HostCommandsOnThreads, RepliesComeBackInTheOrderTheWorkFinishes) {
  MemoryStore store;
  ThreadPool pool(4);
  GatedServer server;  // after the pool: it opens its gate before the pool joins its workers
  CommandRouter commands(pool);
  commands.add(host_commands(store));
  Replies replies;

  commands.dispatch("http_get_json", {{"url", server.url("/slow")}}, true,
                    replies.reply_for("slow"));
  commands.dispatch("http_get_json", {{"url", server.url("/fast/1")}, {"bearerToken", nullptr}},
                    true, replies.reply_for("fast 1"));
  commands.dispatch("http_post_json", {{"url", server.url("/fast/2")}, {"body", nullptr}}, true,
                    replies.reply_for("fast 2"));
  // The slow call started first and is still waiting; the two later ones answer without it.
  const auto early = replies.wait_for(2);
  ASSERT_EQ(early.size(), 2u) << outcomes_of(early);
  for (const auto& r : early) {
    EXPECT_TRUE(r.call == "fast 1" || r.call == "fast 2") << outcomes_of(early);
    EXPECT_EQ(r.outcome, R"(= {"which":")" + r.call + R"("})");
  }
  server.open_gate();
  const auto all = replies.wait_for(3);
  ASSERT_EQ(all.size(), 3u) << outcomes_of(all);
  EXPECT_EQ(all[2].call, "slow");
  EXPECT_EQ(all[2].outcome, R"(= {"which":"slow"})");
}

// Echoes what arrived: method, Authorization (null when none was sent) and body.
class EchoServer {
 public:
  EchoServer() {
    const auto echo = [](const httplib::Request& req, httplib::Response& res) {
      Json seen = {{"method", req.method}, {"auth", nullptr}, {"body", req.body}};
      if (req.has_header("Authorization")) seen["auth"] = req.get_header_value("Authorization");
      res.set_content(seen.dump(), "application/json");
    };
    server_.Get("/echo", echo);
    server_.Post("/echo", echo);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~EchoServer() {
    server_.stop();
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/echo"; }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HostCommandsOnThreads, DecodedArgumentsReachTheRequest) {
  MemoryStore store;
  ThreadPool pool(2);
  EchoServer server;
  CommandRouter commands(pool);
  commands.add(host_commands(store));
  const auto url = server.url();
  const struct {
    const char* name;
    Json args;
    Json seen;
  } rows[] = {
      {"http_get_json", {{"url", url}}, {{"method", "GET"}, {"auth", nullptr}, {"body", ""}}},
      {"http_get_json",
       {{"url", url}, {"bearerToken", nullptr}},
       {{"method", "GET"}, {"auth", nullptr}, {"body", ""}}},
      {"http_get_json",
       {{"url", url}, {"bearerToken", "xoxp-1"}, {"unread", {1, 2}}},
       {{"method", "GET"}, {"auth", "Bearer xoxp-1"}, {"body", ""}}},
      {"http_post_json",
       {{"url", url}, {"body", nullptr}},
       {{"method", "POST"}, {"auth", nullptr}, {"body", "null"}}},
      {"http_post_json",
       {{"url", url}, {"bearerToken", "t"}, {"body", {{"b", 1}, {"a", {true}}}}},
       {{"method", "POST"}, {"auth", "Bearer t"}, {"body", R"({"a":[true],"b":1})"}}},
      {"http_post_form",
       {{"url", url}, {"form", {{"x", "a b&c"}}}},
       {{"method", "POST"}, {"auth", nullptr}, {"body", "x=a+b%26c"}}},
  };
  for (const auto& row : rows) {
    Replies replies;
    commands.dispatch(row.name, row.args, true, replies.reply_for(row.name));
    const auto settled = replies.wait_for(1);
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].outcome, "= " + row.seen.dump()) << row.name << " " << row.args.dump();
  }

  // The whole-answer exchange: the same request, and the answer with its status around it.
  const auto answer = [](const Json& seen) {
    return "= " + Json{{"status", 200}, {"headers", Json::object()}, {"body", seen}}.dump();
  };
  const struct {
    Json args;
    std::string outcome;
  } exchanges[] = {
      {{{"method", "GET"}, {"url", url}, {"bearerToken", "xoxb-2"}},
       answer({{"method", "GET"}, {"auth", "Bearer xoxb-2"}, {"body", ""}})},
      {{{"method", "POST"}, {"url", url}, {"json", {{"b", 1}, {"a", "\xC3\xA9"}}}},
       answer({{"method", "POST"}, {"auth", nullptr}, {"body", "{\"a\":\"\xC3\xA9\",\"b\":1}"}})},
      {{{"method", "POST"}, {"url", url}, {"form", {{"grant_type", "refresh_token"}}}},
       answer({{"method", "POST"}, {"auth", nullptr}, {"body", "grant_type=refresh_token"}})},
      {{{"method", "POST"}, {"url", url}, {"json", nullptr}},
       answer({{"method", "POST"}, {"auth", nullptr}, {"body", ""}})},
      // The echo is longer than ten bytes.
      {{{"method", "GET"}, {"url", url}, {"maxBytes", 10}},
       "answer too large (over 10 bytes) for url (" + url + ")"},
  };
  for (const auto& e : exchanges) {
    Replies replies;
    commands.dispatch("http_request", e.args, true, replies.reply_for("exchange"));
    const auto settled = replies.wait_for(1);
    ASSERT_EQ(settled.size(), 1u);
    EXPECT_EQ(settled[0].outcome, e.outcome) << e.args.dump();
  }
}

// Accepts every connection and never answers: a service that has stopped responding. Dropping it
// resets the connections, which ends the calls that wait on it.
class SilentServer {
 public:
  SilentServer() {
    listener_ = listen_on_loopback(64, port_, stop_, "silent server could not listen");
    thread_ = std::thread([this] { run(); });
  }
  ~SilentServer() {
    const char byte = 0;
    (void)!::write(stop_[1], &byte, 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  // Waits until `n` connections are held. The bound only keeps a broken build from hanging.
  bool wait_for_connections(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return held_.size() >= n; });
  }

 private:
  void run() {
    for (;;) {
      pollfd watched[2] = {{stop_[0], POLLIN, 0}, {listener_.get(), POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0 || watched[0].revents != 0) break;
      util::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) continue;
      const linger reset_on_close{1, 0};
      ::setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &reset_on_close, sizeof reset_on_close);
      std::lock_guard lock(mutex_);
      held_.push_back(std::move(connection));
      changed_.notify_all();
    }
    std::lock_guard lock(mutex_);
    held_.clear();
    listener_.reset();
  }

  util::UniqueFd listener_;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<util::UniqueFd> held_;
  std::thread thread_;
};

// A service that never answers fills the network workers; the user's Dismiss, a store statement,
// still goes through while every one of those calls is still waiting.
TEST(HostCommandsOnThreads, AServiceThatNeverAnswersCannotHoldUpTheStore) {
  test::TempDir config;
  test::ScopedEnv xdg("XDG_CONFIG_HOME", config.path().string());
  MemoryStore store;
  // As the app sizes them.
  ThreadPool pool(ConnectionPool::kMaxConnections);
  ThreadPool network(16);
  auto silent = std::make_unique<SilentServer>();
  CommandRouter commands(pool, network);
  commands.add(host_commands(store));
  commands.add_plugin(make_sql_plugin());
  Replies replies;

  commands.dispatch("plugin:sql|load", {{"db", "sqlite:pellora.db"}}, true,
                    replies.reply_for("load"));
  ASSERT_EQ(replies.wait_for(1).at(0).outcome, "= \"sqlite:pellora.db\"");

  constexpr int kHung = 32;
  const Json url = silent->url("/api/search.messages");
  const Json hung[] = {
      {"http_get_json", {{"url", url}}},
      {"http_post_json", {{"url", url}, {"body", Json::object()}}},
      {"http_post_form", {{"url", url}, {"form", Json::object()}}},
      {"http_request", {{"method", "GET"}, {"url", url}}},
  };
  for (int i = 0; i < kHung; ++i) {
    const Json& call = hung[i % std::size(hung)];
    commands.dispatch(call[0].get<std::string>(), call[1], true, replies.reply_for("hung"));
  }
  // Every network worker sits in a call; the rest of the calls queue behind them.
  ASSERT_TRUE(silent->wait_for_connections(16));

  const auto started = std::chrono::steady_clock::now();
  commands.dispatch("plugin:sql|execute",
                    {{"db", "sqlite:pellora.db"},
                     {"query", "UPDATE mentions SET status = ?, updated_at = ? WHERE id = ?"},
                     {"values", {"done", "2026-01-01T00:00:00.000Z", "slack-1"}}},
                    true, replies.reply_for("dismiss"));
  const auto first = replies.wait_for(2);
  const auto took = std::chrono::steady_clock::now() - started;
  ASSERT_GE(first.size(), 2u);
  // Had the statement waited behind the hung calls, some of them would have settled first.
  ASSERT_EQ(first[1].call, "dismiss") << outcomes_of(first);
  // Nothing to dismiss in a fresh store; what counts is that the statement ran.
  EXPECT_TRUE(first[1].outcome.starts_with("= [0,")) << first[1].outcome;
  std::cout << "store statement behind " << kHung << " hung calls settled in "
            << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms\n";

  // The service goes away: every waiting call ends, each settled once.
  silent.reset();
  const auto all = replies.wait_for(2 + kHung);
  ASSERT_EQ(all.size(), 2u + kHung) << outcomes_of(all);
  for (std::size_t i = 2; i < all.size(); ++i) {
    EXPECT_EQ(all[i].call, "hung");
    EXPECT_TRUE(all[i].outcome.starts_with("error sending request for url (" +
                                           url.get<std::string>() + ")"))
        << all[i].outcome;
  }
  EXPECT_EQ(replies.now().size(), 2u + kHung);
}

TEST(HostCommandsOnThreads, AWaitingOAuthListenerLeavesThePoolFreeForRequests) {
  MemoryStore store;
  ThreadPool pool(1);  // one worker: if the wait held it, the request below could never run
  GatedServer server;
  server.open_gate();
  CommandRouter commands(pool);
  commands.add(host_commands(store));
  Replies replies;
  const int port = testing::closed_port();

  commands.dispatch("await_oauth_callback", {{"port", port}}, true, replies.reply_for("oauth"));
  commands.dispatch("http_get_json", {{"url", server.url("/fast/1")}}, true,
                    replies.reply_for("fast 1"));
  const auto first = replies.wait_for(1);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].call, "fast 1") << outcomes_of(first);

  // Now the browser comes back; the listener may still be starting, so knock until it answers.
  httplib::Client browser("127.0.0.1", port);
  for (int attempt = 0; attempt < 200 && !browser.Get("/callback?code=c1&state=s1"); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const auto all = replies.wait_for(2);
  ASSERT_EQ(all.size(), 2u) << outcomes_of(all);
  EXPECT_EQ(all[1].call, "oauth");
  EXPECT_EQ(all[1].outcome, R"(= {"code":"c1","state":"s1"})");
}

}  // namespace
}  // namespace pellora
