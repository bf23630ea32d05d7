// The HTTP(S) server of the token-exchange service: one route, errors in OAuth form, one log line
// per request.
#pragma once
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "config.hpp"

namespace pellora::token_exchange {

class Front;
struct Reply;
struct Request;

class Service {
 public:
  // Called from the server's threads, one line at a time, without the newline.
  using LogSink = std::function<void(const std::string& line)>;

  // A server for `config` (already checked); an error when the certificate or key cannot be used.
  static std::expected<std::unique_ptr<Service>, std::string> create(Config config, LogSink log);
  ~Service();
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds the configured address and port (any free port when it is 0); the bound port.
  std::expected<int, std::string> bind();
  // Serves until `stop`; false when the listening socket failed.
  bool run();
  // Safe from any thread, before or during `run`.
  void stop();
  bool running() const;

 private:
  Service(Config config, LogSink log);
  Reply answer(const Request& request, std::chrono::steady_clock::time_point read_at) const;
  Reply refuse(int status, const Request& request) const;
  void log(const Reply& reply, std::chrono::milliseconds spent) const;

  Config config_;
  LogSink log_;
  std::unique_ptr<Front> front_;
};

// How the service is reached, for the start-up line: "http://127.0.0.1:17704".
std::string service_url(const Config& config, int port);

}  // namespace pellora::token_exchange
