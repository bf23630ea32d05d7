// The front on epoll: non-blocking accept, TLS handshake, reading and writing, the deadlines, the
// connection caps, and the hand-over of complete requests to the workers.
#include "front.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "exchange.hpp"
#include "util/unique_fd.hpp"
#include "worker_pool.hpp"

namespace pellora::token_exchange {
namespace {

using Clock = std::chrono::steady_clock;
using util::UniqueFd;

constexpr std::uint64_t kListenerId = 0;
constexpr std::uint64_t kWakeId = 1;
constexpr std::uint64_t kFirstConnectionId = 2;
constexpr std::size_t kReadChunk = std::size_t{16} * 1024;  // a whole TLS record
// Deadlines are checked this often; a client is cut at most this much after its deadline.
constexpr auto kSweepEvery = std::chrono::milliseconds(100);
// Accepting is cheap but not free: a flood of connections still leaves room for the others'
// reads between rounds (the listening socket stays ready, so the rest come next round).
constexpr int kAcceptsPerRound = 128;
// While lingering, what a client still sends is read and dropped, up to this much.
constexpr std::size_t kMaxDiscard = std::size_t{1024} * 1024;
// Descriptors kept for everything but client connections: the workers' calls to the
// authorisation server (a socket or two each), the listener, epoll, stdio, the resolver.
constexpr std::size_t kReservedDescriptors = 64;
constexpr std::size_t kDescriptorsPerWorker = 4;

enum class Phase { handshake, reading, working, writing, lingering };

struct Connection {
  std::uint64_t id = 0;
  UniqueFd fd;
  Ssl ssl;             // declared after fd, so freed before the socket closes
  std::string client;  // the key its client's count is kept under
  Clock::time_point accepted;
  Phase phase = Phase::reading;
  std::uint32_t watching = 0;  // the epoll events asked for; 0 while not registered
  RequestReader reader{kMaxRequestBody};
  Clock::time_point read_at;
  Reply reply;
  std::string out;
  std::size_t written = 0;
  Clock::time_point deadline;  // of the write, or of the linger
  bool unread_input = false;   // answered before its request was read to the end
  std::size_t discarded = 0;
};

struct Peer {
  std::string key;
  bool loopback = false;
};

// Connections are counted per IPv4 address, and per IPv6 /64: a single subscriber is commonly
// given a whole /64, so counting single IPv6 addresses would be no cap at all.
Peer peer_of(const sockaddr_storage& address) {
  Peer peer;
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    const auto* bytes = reinterpret_cast<const unsigned char*>(&v4.sin_addr);
    peer.key.assign(1, '4').append(reinterpret_cast<const char*>(bytes), 4);
    peer.loopback = bytes[0] == 127;
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    const unsigned char* bytes = v6.sin6_addr.s6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      peer.key.assign(1, '4').append(reinterpret_cast<const char*>(bytes + 12), 4);
      peer.loopback = bytes[12] == 127;
    } else {
      peer.key.assign(1, '6').append(reinterpret_cast<const char*>(bytes), 8);
      peer.loopback = IN6_IS_ADDR_LOOPBACK(&v6.sin6_addr);
    }
  }
  return peer;
}

std::size_t descriptor_limit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return SIZE_MAX;
  }
  return static_cast<std::size_t>(limit.rlim_cur);
}

// A write to a client that has gone raises SIGPIPE on the writing thread, and OpenSSL writes with
// plain write(2). Blocked on the front's thread, the write just fails with EPIPE; what is pending
// when the front ends is taken before the thread's mask is restored.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
  }
  ~SigpipeBlocked() {
    const timespec now{};
    while (sigtimedwait(&pipe_, nullptr, &now) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &before_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  sigset_t pipe_{};
  sigset_t before_{};
};

}  // namespace

struct Front::State {
  FrontLimits limits;
  FrontHandlers handlers;
  SslCtx tls;
  UniqueFd epoll;
  UniqueFd wake;
  UniqueFd listener;
  std::atomic<bool> stop_requested{false};
  std::atomic<bool> running{false};
  bool listener_failed = false;
  bool listening_paused = false;

  std::unordered_map<std::uint64_t, std::unique_ptr<Connection>> connections;
  std::unordered_map<std::string, std::size_t> per_client;
  std::uint64_t next_id = kFirstConnectionId;
  WorkerPool* pool = nullptr;  // while running

  std::mutex finished_mutex;
  std::vector<std::pair<std::uint64_t, Reply>> finished;

  void watch(Connection& c, std::uint32_t events) {
    if (c.watching == events) return;
    epoll_event event{};
    event.events = events;
    event.data.u64 = c.id;
    // Should this fail, the connection is left to its deadline.
    if (::epoll_ctl(epoll.get(), c.watching == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, c.fd.get(),
                    &event) == 0) {
      c.watching = events;
    }
  }

  void unwatch(Connection& c) {
    if (c.watching == 0) return;
    ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, c.fd.get(), nullptr);
    c.watching = 0;
  }

  void close(std::uint64_t id) {
    const auto it = connections.find(id);
    if (it == connections.end()) return;
    const auto count = per_client.find(it->second->client);
    if (count != per_client.end() && --count->second == 0) per_client.erase(count);
    connections.erase(it);  // closing the socket also takes it out of epoll
  }

  // After an SSL call returned `result`: whether it only waits for the socket, which is then
  // watched for what it waits on.
  bool waits_for_socket(Connection& c, int result) {
    const int error = SSL_get_error(c.ssl.get(), result);
    ERR_clear_error();
    if (error == SSL_ERROR_WANT_READ) {
      watch(c, EPOLLIN);
      return true;
    }
    if (error == SSL_ERROR_WANT_WRITE) {
      watch(c, EPOLLOUT);
      return true;
    }
    return false;
  }

  void accept_clients() {
    for (int round = 0; round < kAcceptsPerRound; ++round) {
      sockaddr_storage address{};
      socklen_t length = sizeof address;
      const int fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&address), &length,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd >= 0) {
        admit(UniqueFd(fd), address);
        continue;
      }
      switch (errno) {
        case EAGAIN:
          return;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
          // Out of descriptors or memory: the listening socket would stay ready and spin the
          // loop, so it is left alone until the next sweep has closed something.
          unwatch_listener();
          return;
        case EBADF:
        case EINVAL:
        case ENOTSOCK:
        case EFAULT:
          listener_failed = true;
          return;
        default:
          // A connection that failed while it waited (reset, network down): the next one.
          break;
      }
    }
  }

  void unwatch_listener() {
    ::epoll_ctl(epoll.get(), EPOLL_CTL_DEL, listener.get(), nullptr);
    listening_paused = true;
  }

  bool watch_listener() {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u64 = kListenerId;
    if (::epoll_ctl(epoll.get(), EPOLL_CTL_ADD, listener.get(), &event) != 0) return false;
    listening_paused = false;
    return true;
  }

  void admit(UniqueFd fd, const sockaddr_storage& address) {
    Peer peer = peer_of(address);
    const std::size_t cap =
        peer.loopback ? limits.max_per_loopback_client : limits.max_per_network_client;
    // Loopback's cap is the total, and every user arrives there behind a TLS terminator: a cap
    // that refused before trying to evict would let idle connections shut everyone out.
    const auto count = per_client.find(peer.key);
    if (count != per_client.end() && count->second >= cap && !evict_one(&peer.key)) return;
    if (connections.size() >= limits.max_connections && !evict_one(nullptr)) return;

    auto c = std::make_unique<Connection>();
    c->id = next_id++;
    c->fd = std::move(fd);
    c->accepted = Clock::now();
    if (tls) {
      c->ssl.reset(SSL_new(tls.get()));
      if (!c->ssl || SSL_set_fd(c->ssl.get(), c->fd.get()) != 1) {
        ERR_clear_error();
        return;
      }
      c->phase = Phase::handshake;
    }
    c->client = std::move(peer.key);
    ++per_client[c->client];
    Connection& added = *c;
    connections.emplace(added.id, std::move(c));
    watch(added, EPOLLIN);
  }

  // At a connection cap, room for a new client is made by closing a connection that has been
  // answered and is only being drained, else the one that has been reading its request the
  // longest: a request the app sends arrives within a round trip or two, so the oldest reader is
  // the likeliest to be one that never finishes. `client` set: only among that client's, whose
  // cap it is. False when every candidate is being answered.
  bool evict_one(const std::string* client) {
    const Connection* victim = nullptr;
    for (const auto& [id, c] : connections) {
      if (client != nullptr && c->client != *client) continue;
      if (c->phase == Phase::lingering) {
        victim = c.get();
        break;
      }
      if ((c->phase == Phase::handshake || c->phase == Phase::reading) &&
          (victim == nullptr || c->accepted < victim->accepted)) {
        victim = c.get();
      }
    }
    if (victim == nullptr) return false;
    close(victim->id);
    return true;
  }

  void on_ready(std::uint64_t id) {
    const auto it = connections.find(id);
    if (it == connections.end()) return;
    Connection& c = *it->second;
    switch (c.phase) {
      case Phase::handshake:
        handshake(c);
        break;
      case Phase::reading:
        read_request(c);
        break;
      case Phase::writing:
        write_reply(c);
        break;
      case Phase::lingering:
        drain(c);
        break;
      case Phase::working:
        break;
    }
  }

  void handshake(Connection& c) {
    ERR_clear_error();
    const int result = SSL_accept(c.ssl.get());
    if (result == 1) {
      c.phase = Phase::reading;
      read_request(c);
      return;
    }
    if (!waits_for_socket(c, result)) close(c.id);
  }

  void read_request(Connection& c) {
    std::array<char, kReadChunk> buffer;
    // Bounded by the reader, which completes or refuses within a few tens of kilobytes.
    while (true) {
      std::size_t got = 0;
      if (c.ssl) {
        ERR_clear_error();
        const int result = SSL_read(c.ssl.get(), buffer.data(), static_cast<int>(buffer.size()));
        if (result <= 0) {
          if (!waits_for_socket(c, result)) close(c.id);
          return;
        }
        got = static_cast<std::size_t>(result);
      } else {
        const ssize_t result = ::recv(c.fd.get(), buffer.data(), buffer.size(), 0);
        if (result < 0 && errno == EINTR) continue;
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          watch(c, EPOLLIN);
          return;
        }
        if (result <= 0) {
          close(c.id);  // gone before its request was whole: nothing to answer
          return;
        }
        got = static_cast<std::size_t>(result);
      }
      switch (c.reader.feed(std::string_view(buffer.data(), got))) {
        case RequestReader::State::reading:
          break;
        case RequestReader::State::complete:
          hand_to_worker(c);
          return;
        case RequestReader::State::refused:
          c.read_at = Clock::now();
          start_writing(c, handlers.refuse(c.reader.refusal(), c.reader.request()),
                        /*unread_input=*/true);
          return;
      }
    }
  }

  void hand_to_worker(Connection& c) {
    // Not watched while a worker has it: a client that resets meanwhile would otherwise be
    // reported again and again. Its answer's write finds out.
    unwatch(c);
    c.phase = Phase::working;
    c.read_at = Clock::now();
    pool->submit([this, id = c.id, request = c.reader.take_request(),
                  read_at = c.read_at](bool cancelled) {
      Reply reply = cancelled ? handlers.refuse(503, request) : handlers.answer(request, read_at);
      {
        const std::lock_guard lock(finished_mutex);
        finished.emplace_back(id, std::move(reply));
      }
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof one);
    });
  }

  void take_finished() {
    std::uint64_t count = 0;
    [[maybe_unused]] const ssize_t n = ::read(wake.get(), &count, sizeof count);
    std::vector<std::pair<std::uint64_t, Reply>> ready;
    {
      const std::lock_guard lock(finished_mutex);
      ready.swap(finished);
    }
    for (auto& [id, reply] : ready) {
      const auto it = connections.find(id);
      if (it != connections.end()) start_writing(*it->second, std::move(reply), false);
    }
  }

  void start_writing(Connection& c, Reply reply, bool unread_input) {
    c.phase = Phase::writing;
    c.unread_input = unread_input;
    c.out = format_response(reply.head, reply.body);
    c.written = 0;
    c.reply = std::move(reply);
    c.deadline = Clock::now() + limits.write_deadline;
    write_reply(c);
  }

  void write_reply(Connection& c) {
    while (c.written < c.out.size()) {
      const char* data = c.out.data() + c.written;
      const std::size_t left = c.out.size() - c.written;
      if (c.ssl) {
        ERR_clear_error();
        // A retry after WANT_WRITE passes the same bytes, as OpenSSL requires.
        const int result = SSL_write(c.ssl.get(), data, static_cast<int>(left));
        if (result <= 0) {
          if (!waits_for_socket(c, result)) end_reply(c, false);
          return;
        }
        c.written += static_cast<std::size_t>(result);
      } else {
        const ssize_t result = ::send(c.fd.get(), data, left, MSG_NOSIGNAL);
        if (result < 0 && errno == EINTR) continue;
        if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
          watch(c, EPOLLOUT);
          return;
        }
        if (result <= 0) {
          end_reply(c, false);
          return;
        }
        c.written += static_cast<std::size_t>(result);
      }
    }
    end_reply(c, true);
  }

  void end_reply(Connection& c, bool sent) {
    if (handlers.done) {
      handlers.done(
          c.reply, std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - c.read_at));
    }
    if (!sent) {
      close(c.id);
      return;
    }
    if (c.ssl) {
      // One close_notify, without waiting for the client's.
      ERR_clear_error();
      SSL_shutdown(c.ssl.get());
      ERR_clear_error();
    }
    if (!c.unread_input) {
      close(c.id);
      return;
    }
    // Closing with unread bytes would reset the connection, and a reset can destroy the answer
    // before the client reads it: the rest is read and dropped for a moment first.
    ::shutdown(c.fd.get(), SHUT_WR);
    c.phase = Phase::lingering;
    c.deadline = Clock::now() + limits.linger;
    drain(c);
  }

  void drain(Connection& c) {
    std::array<char, kReadChunk> buffer;
    while (true) {
      const ssize_t result = ::recv(c.fd.get(), buffer.data(), buffer.size(), 0);
      if (result < 0 && errno == EINTR) continue;
      if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        watch(c, EPOLLIN);
        return;
      }
      if (result <= 0) {
        close(c.id);
        return;
      }
      c.discarded += static_cast<std::size_t>(result);
      if (c.discarded > kMaxDiscard) {
        close(c.id);
        return;
      }
    }
  }

  void sweep(Clock::time_point now) {
    std::vector<std::uint64_t> expired;
    std::vector<std::uint64_t> unwritten;
    for (const auto& [id, c] : connections) {
      switch (c->phase) {
        case Phase::handshake:
        case Phase::reading:
          if (now >= c->accepted + limits.request_deadline ||
              (!c->reader.head_read() && now >= c->accepted + limits.head_deadline)) {
            expired.push_back(id);
          }
          break;
        case Phase::writing:
          if (now >= c->deadline) unwritten.push_back(id);
          break;
        case Phase::lingering:
          if (now >= c->deadline) expired.push_back(id);
          break;
        case Phase::working:
          break;
      }
    }
    // Cut without an answer: a client this slow is not reading one either.
    for (const auto id : expired) close(id);
    for (const auto id : unwritten) end_reply(*connections.at(id), false);
    if (listening_paused && listener) watch_listener();
  }

  // Stops taking connections and drops those still being read; what the workers hold is
  // answered (the waiting ones with 503 at once) before `run` returns.
  void begin_stop() {
    listener.reset();
    std::vector<std::uint64_t> dropped;
    for (const auto& [id, c] : connections) {
      if (c->phase != Phase::working && c->phase != Phase::writing) dropped.push_back(id);
    }
    for (const auto id : dropped) close(id);
    pool->cancel_waiting();
  }
};

std::expected<std::unique_ptr<Front>, std::string> Front::create(FrontLimits limits,
                                                                 FrontHandlers handlers,
                                                                 SslCtx tls) {
  auto state = std::make_unique<State>();
  const std::size_t descriptors = descriptor_limit();
  const std::size_t reserved = kReservedDescriptors + kDescriptorsPerWorker * limits.workers;
  const std::size_t room = descriptors > reserved + 16 ? descriptors - reserved : 16;
  limits.max_connections = std::min(limits.max_connections, room);
  state->limits = limits;
  state->handlers = std::move(handlers);
  state->tls = std::move(tls);
  state->epoll = UniqueFd(::epoll_create1(EPOLL_CLOEXEC));
  state->wake = UniqueFd(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!state->epoll || !state->wake) {
    return std::unexpected(std::string("cannot set up the server: ") + std::strerror(errno));
  }
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeId;
  if (::epoll_ctl(state->epoll.get(), EPOLL_CTL_ADD, state->wake.get(), &event) != 0) {
    return std::unexpected(std::string("cannot set up the server: ") + std::strerror(errno));
  }
  return std::unique_ptr<Front>(new Front(std::move(state)));
}

Front::Front(std::unique_ptr<State> state) : state_(std::move(state)) {}

Front::~Front() = default;

std::size_t Front::max_connections() const { return state_->limits.max_connections; }

std::expected<int, std::string> Front::listen(const std::string& address, int port) {
  sockaddr_storage storage{};
  socklen_t length = 0;
  auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
  auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
  if (::inet_pton(AF_INET, address.c_str(), &v4.sin_addr) == 1) {
    v4.sin_family = AF_INET;
    v4.sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof v4;
  } else if (::inet_pton(AF_INET6, address.c_str(), &v6.sin6_addr) == 1) {
    v6.sin6_family = AF_INET6;
    v6.sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof v6;
  } else {
    return std::unexpected("not a numeric address");
  }
  UniqueFd fd(::socket(storage.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  const int on = 1;
  // SOMAXCONN (the kernel caps it at net.core.somaxconn): a burst of clients waits in the queue
  // for the next accept round instead of being dropped or reset.
  if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      ::bind(fd.get(), reinterpret_cast<sockaddr*>(&storage), length) != 0 ||
      ::listen(fd.get(), SOMAXCONN) != 0) {
    return std::unexpected(std::strerror(errno));
  }
  length = sizeof storage;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0) {
    return std::unexpected(std::strerror(errno));
  }
  const int bound = ntohs(storage.ss_family == AF_INET ? v4.sin_port : v6.sin6_port);
  state_->listener = std::move(fd);
  if (!state_->watch_listener()) {
    state_->listener.reset();
    return std::unexpected(std::strerror(errno));
  }
  return bound;
}

bool Front::run() {
  State& s = *state_;
  s.running = true;
  const SigpipeBlocked no_sigpipe;
  {
    WorkerPool pool(s.limits.workers);
    s.pool = &pool;
    std::array<epoll_event, 64> events{};
    bool stopping = false;
    auto next_sweep = Clock::now() + kSweepEvery;
    while (true) {
      if (!stopping && (s.stop_requested || s.listener_failed || !s.listener)) {
        stopping = true;
        s.begin_stop();
      }
      if (stopping && s.connections.empty()) break;
      const auto wait =
          std::chrono::duration_cast<std::chrono::milliseconds>(next_sweep - Clock::now());
      const int ready = ::epoll_wait(s.epoll.get(), events.data(), static_cast<int>(events.size()),
                                     static_cast<int>(std::max<std::int64_t>(0, wait.count())));
      if (ready < 0 && errno != EINTR) {
        s.listener_failed = true;
        break;
      }
      for (int i = 0; i < ready; ++i) {
        const std::uint64_t id = events[static_cast<std::size_t>(i)].data.u64;
        if (id == kListenerId) {
          if ((events[static_cast<std::size_t>(i)].events & EPOLLERR) != 0) {
            s.listener_failed = true;
          } else if (s.listener && !stopping) {
            s.accept_clients();
          }
        } else if (id == kWakeId) {
          s.take_finished();
        } else {
          s.on_ready(id);
        }
      }
      const auto now = Clock::now();
      if (now >= next_sweep) {
        s.sweep(now);
        next_sweep = now + kSweepEvery;
      }
    }
    s.pool = nullptr;
  }
  s.connections.clear();
  s.per_client.clear();
  {
    const std::lock_guard lock(s.finished_mutex);
    s.finished.clear();
  }
  s.running = false;
  return !s.listener_failed;
}

void Front::stop() {
  state_->stop_requested = true;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(state_->wake.get(), &one, sizeof one);
}

bool Front::running() const { return state_->running; }

}  // namespace pellora::token_exchange
