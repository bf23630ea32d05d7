// Test helpers: a stand-in authorisation server, the service running on a loopback port, and a
// client that posts to it.
#pragma once
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "config.hpp"
#include "service.hpp"

namespace pellora::token_exchange::test {

using Json = nlohmann::json;

// Waits (bounded) for a server thread to start listening: httplib drops a stop() that comes first.
inline void stop_when_running(const std::function<bool()>& running,
                              const std::function<void()>& stop) {
  for (int i = 0; i < 500 && !running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  stop();
}

// A port nothing listens on: bound and released at once.
inline int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// The authorisation server's token endpoint, standing in for it in these tests only: it records
// each request to /oauth/token and answers as the test says.
class FakeUpstream {
 public:
  struct Seen {
    std::string content_type;
    std::string body;
  };
  using Answer = std::function<void(const httplib::Request&, httplib::Response&)>;

  FakeUpstream() {
    server_.Post("/oauth/token", [this](const httplib::Request& req, httplib::Response& res) {
      Answer answer;
      {
        const std::lock_guard lock(mutex_);
        seen_.push_back({req.get_header_value("Content-Type"), req.body});
        answer = answer_;
      }
      answer(req, res);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~FakeUpstream() {
    stop_when_running([this] { return server_.is_running(); }, [this] { server_.stop(); });
    thread_.join();
  }

  void answer_with(Answer answer) {
    const std::lock_guard lock(mutex_);
    answer_ = std::move(answer);
  }
  void answer_with(int status, std::string body, std::string content_type = "application/json") {
    answer_with([=](const httplib::Request&, httplib::Response& res) {
      res.status = status;
      res.set_content(body, content_type);
    });
  }
  std::vector<Seen> seen() const {
    const std::lock_guard lock(mutex_);
    return seen_;
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  httplib::Server server_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  Answer answer_ = [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"access_token":"a","expires_in":3600})", "application/json");
  };
  int port_ = 0;
  std::thread thread_;
};

inline Config config_for(const std::string& upstream) {
  Config config;
  config.client_id = "SbxPelloraAtlassianClient0000001";
  config.client_secret = "client-secret-for-tests";
  config.upstream = upstream;
  config.port = 0;
  return config;
}

// The tests that open hundreds of connections hold both ends of each in this one process.
inline void raise_descriptor_limit(rlim_t wanted = 4096) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < wanted) {
    limit.rlim_cur = std::min(wanted, limit.rlim_max);
    ::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

// A client socket driven byte by byte, from a chosen loopback address (127.0.0.2 is a second
// client as far as the service can tell). Waits are bounded by poll.
class RawClient {
 public:
  // Connects at once; `blocking` false leaves the connect under way (see `connected_within`).
  explicit RawClient(int port, const char* from = "127.0.0.1", bool blocking = true) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (blocking ? 0 : SOCK_NONBLOCK), 0);
    if (fd_ < 0) return;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(static_cast<std::uint16_t>(port));
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) return;
    const int result = ::connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof target);
    started_ = result == 0 || errno == EINPROGRESS;
    if (!blocking) ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(RawClient&& other) noexcept
      : fd_(std::exchange(other.fd_, -1)), started_(other.started_) {}
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;
  RawClient& operator=(RawClient&&) = delete;

  bool started() const { return started_; }
  int fd() const { return fd_; }
  // Whether the connection is established within `limit` (the listening queue took it).
  bool connected_within(std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    return error == 0;
  }
  bool send(std::string_view bytes) const {
    while (!bytes.empty()) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
  // What arrives until the service closes (an end or a reset), or nullopt when it has not closed
  // within `limit`.
  std::optional<std::string> read_to_close(std::chrono::milliseconds limit) const {
    std::string text;
    const auto end = std::chrono::steady_clock::now() + limit;
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) != 1) continue;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return text;
      text.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_ = -1;
  bool started_ = false;
};

// The status of a raw HTTP answer, or 0 when it is none.
inline int status_of(std::string_view answer) {
  if (!answer.starts_with("HTTP/1.1 ") || answer.size() < 12) return 0;
  return std::atoi(std::string(answer.substr(9, 3)).c_str());
}

// A request for POST /jira/token with `body`, in bytes.
inline std::string raw_post(std::string_view body) {
  std::string text = "POST /jira/token HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  text.append("Content-Type: application/json\r\nContent-Length: ")
      .append(std::to_string(body.size()))
      .append("\r\n\r\n")
      .append(body);
  return text;
}

// The service on a free loopback port, its log lines kept.
class RunningService {
 public:
  struct Deferred {};
  explicit RunningService(Config config) : RunningService(std::move(config), Deferred{}) {
    start();
  }
  // Bound and listening, but not accepting until `start`.
  RunningService(Config config, Deferred) {
    auto created = Service::create(std::move(config), [this](const std::string& line) {
      const std::lock_guard lock(mutex_);
      log_.push_back(line);
    });
    if (!created) throw std::runtime_error(created.error());
    service_ = std::move(*created);
    const auto port = service_->bind();
    if (!port) throw std::runtime_error(port.error());
    port_ = *port;
  }
  void start() {
    thread_ = std::thread([this] { service_->run(); });
  }
  ~RunningService() { stop(); }
  // Returns once the service has finished serving.
  void stop() {
    if (!thread_.joinable()) return;
    stop_when_running([this] { return service_->running(); }, [this] { service_->stop(); });
    thread_.join();
  }

  int port() const { return port_; }
  httplib::Client client() const {
    httplib::Client c("127.0.0.1", port_);
    c.set_read_timeout(std::chrono::seconds(60));
    return c;
  }
  httplib::Result post(const std::string& body,
                       const std::string& content_type = "application/json",
                       const std::string& path = "/jira/token") const {
    return client().Post(path, body, content_type);
  }
  // The log once it holds `lines` lines (or after a bounded wait): httplib writes the line after
  // the reply has gone out.
  std::vector<std::string> log(std::size_t lines) const {
    for (int i = 0; i < 500; ++i) {
      {
        const std::lock_guard lock(mutex_);
        if (log_.size() >= lines) return log_;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::lock_guard lock(mutex_);
    return log_;
  }

 private:
  std::unique_ptr<Service> service_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::vector<std::string> log_;
};

// "<status> <body>" of a reply, or why there was none.
inline std::string outcome(const httplib::Result& result) {
  if (!result) return "no reply: " + httplib::to_string(result.error());
  return std::to_string(result->status) + " " + result->body;
}

}  // namespace pellora::token_exchange::test
