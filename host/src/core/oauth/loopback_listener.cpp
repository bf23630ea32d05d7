// The one-shot listener on the loopback addresses that waits for the browser's OAuth redirect.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/oauth/callback_page.hpp"
#include "core/oauth/oauth_callback.hpp"
#include "core/oauth/pending_waits.hpp"
#include "core/oauth/request_head.hpp"
#include "util/os_error.hpp"
#include "util/unique_fd.hpp"

namespace pellora::oauth {
namespace {

using Clock = std::chrono::steady_clock;
using util::UniqueFd;

constexpr std::string_view kTimedOut = "Timed out waiting for the OAuth redirect";
constexpr std::string_view kCancelled = "Sign-in cancelled";
// Browsers open spare connections that may never carry a request, so several are read side by
// side and the first complete request wins; beyond this many the oldest is dropped.
constexpr std::size_t kMaxConnections = 32;
constexpr auto kSendBound = std::chrono::seconds(2);
constexpr auto kCloseGrace = std::chrono::milliseconds(250);

struct Connection {
  UniqueFd fd;
  std::string received;
};

// The system's words for errno, as oauth.listen.
unexpected<Error> listener_failed(int error) {
  return failure(ErrorCode::oauth_listen, util::os_error_text(error));
}

// A listening socket on one loopback address, or the errno that stopped it.
expected<UniqueFd, int> listen_on(int family, std::uint16_t port) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!fd) return unexpected<int>(errno);
  // Lets a new wait bind while the last one's connections sit in TIME_WAIT; a port on which
  // another socket listens still refuses the bind.
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int bound = -1;
  if (family == AF_INET6) {
    // ::1 only; 127.0.0.1 has its own socket, whatever the system's dual-stack default.
    ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_port = htons(port);
    address.sin6_addr = in6addr_loopback;
    bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  } else {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bound = ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address);
  }
  if (bound != 0 || ::listen(fd.get(), SOMAXCONN) != 0) return unexpected<int>(errno);
  return fd;
}

// Both loopback addresses on the port: a redirect address that names localhost reaches us whether
// the browser resolves it to 127.0.0.1 or to ::1 first. A machine without IPv6 keeps 127.0.0.1
// alone; a ::1 port that someone else holds fails the wait as a taken 127.0.0.1 port does. Port 0
// is a port nobody is told, so its wait stays on 127.0.0.1.
Result<std::vector<UniqueFd>> open_listeners(std::uint16_t port) {
  std::vector<UniqueFd> listeners;
  auto v4 = listen_on(AF_INET, port);
  if (!v4) return listener_failed(v4.error());
  listeners.push_back(std::move(*v4));
  if (port == 0) return listeners;
  auto v6 = listen_on(AF_INET6, port);
  if (v6) {
    listeners.push_back(std::move(*v6));
  } else if (v6.error() != EADDRNOTAVAIL && v6.error() != EAFNOSUPPORT) {
    return listener_failed(v6.error());
  }
  return listeners;
}

int millis_until(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, INT_MAX));
}

bool wait_for(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, millis_until(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Best effort: a browser that stops reading must not hold the wait open.
void send_all(int fd, std::string_view bytes) {
  const auto deadline = Clock::now() + kSendBound;
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!wait_for(fd, POLLOUT, deadline)) return;
    } else {
      return;
    }
  }
}

// Closing a socket with unread input resets the connection, and a reset can make the browser
// drop the page it has not shown yet; so half-close and read what is left for a moment first.
void close_gracefully(int fd) {
  ::shutdown(fd, SHUT_WR);
  const auto deadline = Clock::now() + kCloseGrace;
  char sink[4096];
  while (wait_for(fd, POLLIN, deadline)) {
    const ssize_t got = ::recv(fd, sink, sizeof sink, 0);
    if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) return;
  }
}

enum class Progress { waiting, dropped, complete };

// Reads what has arrived on one connection; `head` holds its request once it is whole. A request
// that cannot be one is refused on the spot.
Progress serve(Connection& connection, RequestHead& head) {
  bool closed = false;
  char buffer[4096];
  while (connection.received.size() <= kMaxRequestHead) {
    const ssize_t got = ::recv(connection.fd.get(), buffer, sizeof buffer, 0);
    if (got > 0) {
      connection.received.append(buffer, static_cast<std::size_t>(got));
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    closed = got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    break;
  }
  head = scan_request_head(connection.received);
  switch (head.state) {
    case RequestHead::State::complete:
      return Progress::complete;
    case RequestHead::State::invalid:
      send_all(connection.fd.get(), bad_request_response(std::chrono::system_clock::now()));
      return Progress::dropped;
    case RequestHead::State::incomplete:
      break;
  }
  return closed ? Progress::dropped : Progress::waiting;
}

// Serves every connection that has something to read (all of them when `ready` is empty); the
// index of the first whose request is whole, or none. Connections that failed are dropped.
std::optional<std::size_t> serve_ready(std::vector<Connection>& connections,
                                       std::span<const pollfd> ready, RequestHead& head) {
  // Back to front, so dropping a connection leaves the indices still to visit in place.
  for (std::size_t k = connections.size(); k-- > 0;) {
    if (!ready.empty() && ready[k].revents == 0) continue;
    const Progress progress = serve(connections[k], head);
    if (progress == Progress::complete) return k;
    if (progress == Progress::dropped) {
      connections.erase(connections.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  return std::nullopt;
}

// Takes every pending connection; fails only when the listener itself does.
Result<void> accept_pending(int listener, std::vector<Connection>& connections) {
  for (;;) {
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) {
      if (connections.size() >= kMaxConnections) connections.erase(connections.begin());
      connections.push_back(Connection{UniqueFd(fd), {}});
      continue;
    }
    switch (errno) {
      case EAGAIN:
#if EWOULDBLOCK != EAGAIN
      case EWOULDBLOCK:
#endif
        return {};
      // A connection that went away before it was taken, or a transient network error that
      // accept reports for it: not the listener's failure.
      case EINTR:
      case ECONNABORTED:
      case EPROTO:
      case ENETDOWN:
      case ENOPROTOOPT:
      case EHOSTDOWN:
      case ENONET:
      case EHOSTUNREACH:
      case EOPNOTSUPP:
      case ENETUNREACH:
        continue;
      default:
        return listener_failed(errno);
    }
  }
}

// The port is released before the wait settles, so whoever cancelled it can listen there again
// as soon as they hear back, and before the page goes out, which may take a while.
Json answer(Connection& connection, const RequestHead& head, std::vector<UniqueFd>& listeners,
            PendingWait& pending) {
  Json result = parse_callback_target(head.target);
  listeners.clear();
  pending.settle(PendingWait::Outcome::answered);
  send_all(connection.fd.get(), callback_response(head.method, std::chrono::system_clock::now()));
  close_gracefully(connection.fd.get());
  return result;
}

Result<Json> wait_for_redirect(std::uint16_t port, std::chrono::milliseconds timeout) {
  // Declared first so that it is withdrawn only after every socket below has closed.
  std::unique_ptr<PendingWait> pending;
  auto opened = open_listeners(port);
  if (!opened) return unexpected<Error>(std::move(opened.error()));
  std::vector<UniqueFd>& listeners = *opened;
  // Registered only once the port is ours: a second wait refused above must not be the one that
  // a cancel reaches.
  pending = PendingWait::add(port);
  if (!pending) return failure(ErrorCode::internal, util::os_error_text(errno));
  const auto deadline = Clock::now() + timeout;

  std::vector<Connection> connections;
  std::vector<pollfd> watched;
  RequestHead head;
  for (;;) {
    if (Clock::now() >= deadline) return failure(ErrorCode::oauth_timeout, std::string(kTimedOut));
    // The wake-up first, then the listeners, then the connections in their order.
    watched.assign({pollfd{pending->wake(), POLLIN, 0}});
    for (const UniqueFd& l : listeners) watched.push_back(pollfd{l.get(), POLLIN, 0});
    for (const Connection& c : connections) watched.push_back(pollfd{c.fd.get(), POLLIN, 0});
    const int ready = ::poll(watched.data(), watched.size(), millis_until(deadline));
    if (ready < 0) {
      if (errno == EINTR) continue;
      return listener_failed(errno);
    }
    if (ready == 0) continue;

    if (watched[0].revents != 0) {
      // Called off. A request that has already arrived still wins, so take and read everything
      // that is there; none of it blocks.
      for (const UniqueFd& l : listeners) static_cast<void>(accept_pending(l.get(), connections));
      if (const auto k = serve_ready(connections, {}, head)) {
        return answer(connections[*k], head, listeners, *pending);
      }
      connections.clear();
      listeners.clear();
      pending->settle(PendingWait::Outcome::cancelled);
      return failure(ErrorCode::oauth_cancelled, std::string(kCancelled));
    }
    const std::size_t first_connection = 1 + listeners.size();
    if (const auto k =
            serve_ready(connections, std::span(watched).subspan(first_connection), head)) {
      return answer(connections[*k], head, listeners, *pending);
    }
    for (std::size_t i = 0; i < listeners.size(); ++i) {
      if (watched[1 + i].revents == 0) continue;
      if (auto accepted = accept_pending(listeners[i].get(), connections); !accepted) {
        return unexpected<Error>(std::move(accepted.error()));
      }
    }
  }
}

}  // namespace

bool cancel_callback(std::uint16_t port) { return PendingWait::cancel(port); }

Result<Json> await_callback(std::uint16_t port, std::chrono::milliseconds timeout) {
  try {
    return wait_for_redirect(port, timeout);
  } catch (const std::exception& e) {
    return failure(ErrorCode::internal, e.what());
  }
}

}  // namespace pellora::oauth
