// A loopback TCP server for tests that records each request's bytes and answers with scripted
// bytes, including answers no well-behaved server would give.
#pragma once
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "util/unique_fd.hpp"

namespace pellora::test {

// A listening socket on 127.0.0.1 at a free port, and a pipe whose write end stops the server's
// thread; throws with `what` when any of it cannot be had.
inline util::UniqueFd listen_on_loopback(int backlog, int& port, int (&stop)[2], const char* what) {
  util::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener.get(), backlog) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(stop, O_CLOEXEC) != 0) {
    throw std::runtime_error(what);
  }
  port = ntohs(address.sin_port);
  return listener;
}

class RawServer {
 public:
  struct Answer {
    enum class End { close, reset, hang };
    std::string bytes;
    End end = End::close;
  };
  using Script = std::function<Answer(const std::string& request)>;

  explicit RawServer(Script script) : script_(std::move(script)) {
    listener_ = listen_on_loopback(16, port_, stop_, "test server could not listen");
    thread_ = std::thread([this] { run(); });
  }

  ~RawServer() {
    const char byte = 0;
    (void)!::write(stop_[1], &byte, 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return origin() + path; }

  std::vector<std::string> requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  // Waits for fd to become readable; false when the server is stopping or the bound passes.
  bool wait_readable(int fd, std::chrono::milliseconds bound) const {
    pollfd watched[2] = {{stop_[0], POLLIN, 0}, {fd, POLLIN, 0}};
    const int ready = ::poll(watched, 2, static_cast<int>(bound.count()));
    return ready > 0 && watched[0].revents == 0;
  }

  std::string read_request(int fd) const {
    std::string received;
    char buffer[65536];
    std::size_t wanted = std::string::npos;
    while (received.size() < wanted && wait_readable(fd, std::chrono::seconds(10))) {
      const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      received.append(buffer, static_cast<std::size_t>(got));
      // Not HTTP (a TLS hello, say): answer what came instead of waiting for a head.
      if (!std::isalpha(static_cast<unsigned char>(received[0]))) break;
      const std::size_t head_end = received.find("\r\n\r\n");
      if (wanted == std::string::npos && head_end != std::string::npos) {
        wanted = head_end + 4 + content_length(received.substr(0, head_end));
      }
    }
    return received;
  }

  static std::size_t content_length(const std::string& head) {
    std::string lower = head;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const std::size_t at = lower.find("\r\ncontent-length:");
    return at == std::string::npos ? 0 : std::stoul(head.substr(at + 17));
  }

  void run() {
    for (;;) {
      if (!wait_readable(listener_.get(), std::chrono::minutes(5))) return;
      util::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!connection) continue;
      const std::string request = read_request(connection.get());
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      const Answer answer = script_(request);
      std::string_view rest = answer.bytes;
      while (!rest.empty()) {
        const ssize_t sent = ::send(connection.get(), rest.data(), rest.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        rest.remove_prefix(static_cast<std::size_t>(sent));
      }
      if (answer.end == Answer::End::reset) {
        const linger abort_on_close{1, 0};
        ::setsockopt(connection.get(), SOL_SOCKET, SO_LINGER, &abort_on_close,
                     sizeof abort_on_close);
      } else if (answer.end == Answer::End::hang) {
        // Holds the connection open until the client gives up or the server stops.
        while (wait_readable(connection.get(), std::chrono::minutes(5))) {
          char sink[4096];
          if (::recv(connection.get(), sink, sizeof sink, 0) <= 0) break;
        }
      }
    }
  }

  Script script_;
  util::UniqueFd listener_;
  int stop_[2] = {-1, -1};
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// A complete response with a Content-Length that matches the body.
inline std::string http_response(const std::string& status_line, const std::string& body,
                                 const std::string& extra_headers = {}) {
  return "HTTP/1.1 " + status_line + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n" +
         extra_headers + "\r\n" + body;
}

}  // namespace pellora::test
