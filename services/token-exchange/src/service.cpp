// The service on its front: the route, every refusal in OAuth form, TLS from the certificate and
// key, and the request log.
#include "service.hpp"

#include <array>
#include <cstdio>
#include <ctime>
#include <exception>
#include <string_view>
#include <utility>

#include "exchange.hpp"
#include "front.hpp"
#include "http_message.hpp"
#include "text.hpp"
#include "tls.hpp"
#include "upstream.hpp"

namespace pellora::token_exchange {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kRoute = "/jira/token";

// See Config::max_connections_per_client.
constexpr std::size_t kConnectionsPerNetworkClient = 16;
// Reading past a body left unread before closing: enough for the rest of a request already on
// its way, too little to hold a connection for.
constexpr std::chrono::milliseconds kLinger{2'000};
// A request that has waited this long for a worker (all of them held by a slow authorisation
// server) is answered busy, rather than made to wait for that server as well.
constexpr auto kMaxWorkerWait = std::chrono::seconds(30);

// The refusals made before a request reaches the exchange.
Answer answer_for_status(int status) {
  switch (status) {
    case 404:
      return oauth_error(404, "invalid_request",
                         "Not found: this service answers POST /jira/token only");
    case 405:
      return oauth_error(405, "invalid_request", "Use POST");
    case 413:
      return oauth_error(
          413, "invalid_request",
          concat({"The request body is larger than ", std::to_string(kMaxRequestBody), " bytes"}));
    case 414:
      return oauth_error(414, "invalid_request", "The request URI is too long");
    case 431:
      return oauth_error(431, "invalid_request", "The request's header fields are too large");
    case 503:
      return oauth_error(503, "temporarily_unavailable",
                         "The service is busy or stopping; try again shortly");
    default:
      break;
  }
  if (status >= 500) return oauth_error(status, "server_error", "Internal error");
  return oauth_error(status, "invalid_request", "Malformed request");
}

// Only our own words reach the log: the path and method as sent could carry anything, a code
// included, and the grant type is the app's text.
std::string_view loggable_method(std::string_view method) {
  static constexpr std::array<std::string_view, 7> kMethods{"GET",    "HEAD",    "POST", "PUT",
                                                            "DELETE", "OPTIONS", "PATCH"};
  for (const auto m : kMethods) {
    if (method == m) return m;
  }
  return "-";
}

std::string utc_now() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  std::array<char, 32> text{};
  const std::size_t n = std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S", &tm);
  std::array<char, 8> ms{};
  std::snprintf(ms.data(), ms.size(), ".%03dZ", static_cast<int>(millis));
  std::string out(text.data(), n);
  out.append(ms.data());
  return out;
}

// `error` is the code for the log, always one of ours (or "other"): see Exchanged::error.
Reply make_reply(const Request& request, const Answer& answer, std::string_view grant,
                 std::string_view error) {
  Reply reply;
  reply.head.status = answer.status;
  reply.head.allow_post = answer.status == 405;
  reply.head.head_only = request.method == "HEAD";
  reply.body = answer.body.dump();
  reply.log =
      concat({loggable_method(request.method), " ", request.path == kRoute ? kRoute : "(other)",
              " ", std::to_string(answer.status), " grant=", grant, " error=", error});
  return reply;
}

}  // namespace

std::expected<std::unique_ptr<Service>, std::string> Service::create(Config config, LogSink log) {
  SslCtx tls;
  if (config.tls()) {
    auto made = make_server_context(config.cert, config.key);
    if (!made) return std::unexpected(made.error());
    tls = std::move(*made);
  }
  const std::size_t total = config.max_connections;
  const std::size_t per_network_client =
      config.max_connections_per_client.value_or(kConnectionsPerNetworkClient);
  const std::size_t per_loopback_client = config.max_connections_per_client.value_or(total);
  const FrontLimits limits{
      config.head_deadline, config.request_deadline, config.write_deadline, kLinger, total,
      per_network_client,   per_loopback_client,     config.workers};

  std::unique_ptr<Service> service(new Service(std::move(config), std::move(log)));
  const Service* self = service.get();
  FrontHandlers handlers{
      [self](const Request& request, Clock::time_point read_at) {
        return self->answer(request, read_at);
      },
      [self](int status, const Request& request) { return self->refuse(status, request); },
      [self](const Reply& reply, std::chrono::milliseconds spent) { self->log(reply, spent); }};
  auto front = Front::create(limits, std::move(handlers), std::move(tls));
  if (!front) return std::unexpected(front.error());
  service->front_ = std::move(*front);
  return service;
}

Service::Service(Config config, LogSink log) : config_(std::move(config)), log_(std::move(log)) {}

Service::~Service() = default;

Reply Service::answer(const Request& request, Clock::time_point read_at) const {
  try {
    if (Clock::now() - read_at > kMaxWorkerWait) return refuse(503, request);
    if (request.path != kRoute) return refuse(404, request);
    if (request.method != "POST") return refuse(405, request);
    const UpstreamLimits limits{config_.upstream_connect_timeout, config_.upstream_timeout};
    const Exchanged done = exchange(config_, request.content_type, request.body,
                                    [&limits](const std::string& url, const std::string& body) {
                                      return post_json(url, body, limits);
                                    });
    return make_reply(request, done.answer, done.grant, done.error);
  } catch (const std::exception&) {
    // A worker must answer its connection whatever happened, and never with the exception's text.
    return refuse(500, request);
  }
}

Reply Service::refuse(int status, const Request& request) const {
  const Answer answer = answer_for_status(status);
  return make_reply(request, answer, "-", answer.body["error"].get_ref<const std::string&>());
}

void Service::log(const Reply& reply, std::chrono::milliseconds spent) const {
  if (!log_) return;
  std::string line = utc_now();
  line.append(" ").append(reply.log).append(" ").append(std::to_string(spent.count())).append("ms");
  log_(line);
}

std::expected<int, std::string> Service::bind() {
  const auto port = front_->listen(config_.listen, config_.port);
  if (port) return *port;
  if (config_.port == 0) return std::unexpected(concat({"cannot listen on ", config_.listen}));
  return std::unexpected(
      concat({"cannot listen on ", config_.listen, " port ", std::to_string(config_.port),
              " (is it in use, or not this machine's?)"}));
}

bool Service::run() { return front_->run(); }

void Service::stop() { front_->stop(); }

bool Service::running() const { return front_->running(); }

std::string service_url(const Config& config, int port) {
  const bool v6 = config.listen.find(':') != std::string::npos;
  return concat({config.tls() ? "https" : "http", "://", v6 ? "[" : "", config.listen,
                 v6 ? "]" : "", ":", std::to_string(port)});
}

}  // namespace pellora::token_exchange
