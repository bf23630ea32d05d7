// Test helpers: a stand-in authorisation server, the service running on a loopback port, and a
// client that posts to it.
#pragma once
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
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

// The service on a free loopback port, its log lines kept.
class RunningService {
 public:
  explicit RunningService(Config config) {
    auto created = Service::create(std::move(config), [this](const std::string& line) {
      const std::lock_guard lock(mutex_);
      log_.push_back(line);
    });
    if (!created) throw std::runtime_error(created.error());
    service_ = std::move(*created);
    const auto port = service_->bind();
    if (!port) throw std::runtime_error(port.error());
    port_ = *port;
    thread_ = std::thread([this] { service_->run(); });
  }
  ~RunningService() {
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
