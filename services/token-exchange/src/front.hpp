// The network side of the service: one thread accepts and reads every connection without blocking,
// each within absolute deadlines and connection caps, and a worker pool answers complete requests.
#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <string>

#include "http_message.hpp"
#include "tls.hpp"

namespace pellora::token_exchange {

struct FrontLimits {
  // Both counted from accept, whatever the client sends meanwhile: a client that dribbles a byte
  // at a time would keep a per-read timeout alive for ever.
  std::chrono::milliseconds head_deadline;     // the TLS handshake and the request head
  std::chrono::milliseconds request_deadline;  // the whole request
  std::chrono::milliseconds write_deadline;    // from the answer being ready
  std::chrono::milliseconds linger;            // reading past a body left unread, before closing
  std::size_t max_connections;
  std::size_t max_per_network_client;  // per IPv4 address or IPv6 /64
  std::size_t max_per_loopback_client;
  std::size_t workers;
};

// An answer, and the middle of its log line, e.g. "POST /jira/token 200 grant=- error=-".
struct Reply {
  ResponseHead head;
  std::string body;
  std::string log;
};

struct FrontHandlers {
  using Clock = std::chrono::steady_clock;
  // The answer to a complete request, on a worker; it may block. `read_at`: when it was read.
  std::function<Reply(const Request& request, Clock::time_point read_at)> answer;
  // The answer when a request could not be read (400, 413, 414, 431) or will not be served
  // (503, the service is stopping), from any thread. `request` holds what was read of it.
  std::function<Reply(int status, const Request& request)> refuse;
  // Once an answer is written, or given up on, on the front's thread: with the time since its
  // request was read.
  std::function<void(const Reply& reply, std::chrono::milliseconds spent)> done;
};

class Front {
 public:
  // `tls` may be empty: plain HTTP. The connection cap is lowered to fit the descriptors the
  // process may open.
  static std::expected<std::unique_ptr<Front>, std::string> create(FrontLimits limits,
                                                                   FrontHandlers handlers,
                                                                   SslCtx tls);
  ~Front();
  Front(const Front&) = delete;
  Front& operator=(const Front&) = delete;

  // Binds and listens on a numeric address; the bound port (any free one when `port` is 0), or
  // the system's reason.
  std::expected<int, std::string> listen(const std::string& address, int port);
  // Serves until `stop`, then answers what the workers hold and returns; false when the
  // listening socket failed.
  bool run();
  // From any thread, before or during `run`.
  void stop();
  bool running() const;
  // The connection cap in force, after the descriptor limit.
  std::size_t max_connections() const;

 private:
  struct State;
  explicit Front(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace pellora::token_exchange
