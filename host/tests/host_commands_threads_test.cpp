// The dispatcher on real threads against loopback servers: replies settle once each, in the order
// the work finishes, and a waiting OAuth listener never holds a pool worker.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/router.hpp"
#include "core/commands/host_commands.hpp"
#include "core/workers/thread_pool.hpp"
#include "support/memory_store.hpp"
#include "support/replies.hpp"

namespace pellora {
namespace {

using Bytes = std::vector<unsigned char>;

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
}

// A port that was free a moment ago.
int free_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

TEST(HostCommandsOnThreads, AWaitingOAuthListenerLeavesThePoolFreeForRequests) {
  MemoryStore store;
  ThreadPool pool(1);  // one worker: if the wait held it, the request below could never run
  GatedServer server;
  server.open_gate();
  CommandRouter commands(pool);
  commands.add(host_commands(store));
  Replies replies;
  const int port = free_port();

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
