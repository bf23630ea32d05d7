// A cpp-httplib server on 127.0.0.1 for tests: register handlers, start, and it stops on scope
// exit.
#pragma once
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

namespace pellora::test {

class HttpServer {
 public:
  HttpServer() = default;
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;
  ~HttpServer() {
    if (!thread_.joinable()) return;
    // The library has no readiness signal; stop() before listening began would be lost.
    for (int i = 0; i < 500 && !server_.is_running(); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    server_.stop();
    thread_.join();
  }

  httplib::Server& handlers() { return server_; }

  // The socket listens once bound, so requests made before the thread runs simply queue.
  void start() {
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }

  int port() const { return port_; }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return "http://" + host + ":" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace pellora::test
