// The server on cpp-httplib: the route, the refusals httplib makes itself turned into OAuth-form
// errors, TLS set up from the certificate and key, and the request log.
#include "service.hpp"

#include <httplib.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <optional>
#include <utility>

#include "exchange.hpp"
#include "upstream.hpp"

namespace pellora::token_exchange {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kRoute = "/jira/token";

// What the log line needs that the response does not carry. httplib reads, handles and logs one
// request on one thread, so a thread-local note follows it from routing to the log.
struct RequestNote {
  std::optional<Clock::time_point> start;
  std::string grant = "-";
};
thread_local RequestNote note;

void respond(httplib::Response& res, const Answer& answer) {
  res.status = answer.status;
  res.set_content(answer.body.dump(), "application/json");
}

// The refusals httplib makes before (or instead of) our handler.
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
          "The request body is larger than " + std::to_string(kMaxRequestBody) + " bytes");
    case 414:
      return oauth_error(414, "invalid_request", "The request URI is too long");
    default:
      break;
  }
  if (status >= 500) return oauth_error(status, "server_error", "Internal error");
  return oauth_error(status, "invalid_request", "Malformed request");
}

// Only our own words reach the log: the path and method as sent could carry anything, a code
// included, and the grant type is the app's text.
std::string loggable_method(const std::string& method) {
  static constexpr std::array<const char*, 7> kMethods{"GET",    "HEAD",    "POST", "PUT",
                                                       "DELETE", "OPTIONS", "PATCH"};
  for (const char* m : kMethods) {
    if (method == m) return m;
  }
  return "-";
}

// The error codes OAuth defines for its endpoints; the authorisation server's `error` is its own
// text, so any other code is logged as "other".
std::string loggable_error(const httplib::Response& res) {
  static constexpr std::array<const char*, 10> kCodes{
      "invalid_request",         "invalid_client",
      "invalid_grant",           "unauthorized_client",
      "unsupported_grant_type",  "invalid_scope",
      "access_denied",           "server_error",
      "temporarily_unavailable", "unsupported_response_type"};
  if (res.status < 400) return "-";
  const Json body = Json::parse(res.body, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object() || !body.contains("error") || !body["error"].is_string()) return "-";
  const auto& code = body["error"].get_ref<const std::string&>();
  for (const char* known : kCodes) {
    if (code == known) return known;
  }
  return "other";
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
  return std::string(text.data(), n) + ms.data();
}

std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

}  // namespace

std::expected<std::unique_ptr<Service>, std::string> Service::create(Config config, LogSink log) {
  std::unique_ptr<httplib::Server> server;
  if (config.tls()) {
    std::string error;
    auto tls = std::make_unique<httplib::SSLServer>([&](SSL_CTX& ctx) {
      // Nothing that calls this service needs anything older than TLS 1.2.
      SSL_CTX_set_min_proto_version(&ctx, TLS1_2_VERSION);
      SSL_CTX_set_options(&ctx, SSL_OP_NO_COMPRESSION);
      if (SSL_CTX_use_certificate_chain_file(&ctx, config.cert.c_str()) != 1) {
        error = "cannot use the certificate " + config.cert + ": " + openssl_error();
        return false;
      }
      const std::string mismatch =
          "the key " + config.key + " does not belong to the certificate " + config.cert;
      if (SSL_CTX_use_PrivateKey_file(&ctx, config.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        const unsigned long code = ERR_peek_error();
        const bool mismatched =
            ERR_GET_LIB(code) == ERR_LIB_X509 && ERR_GET_REASON(code) == X509_R_KEY_VALUES_MISMATCH;
        error = mismatched ? mismatch : "cannot use the key " + config.key + ": " + openssl_error();
        ERR_clear_error();
        return false;
      }
      if (SSL_CTX_check_private_key(&ctx) != 1) {
        error = mismatch;
        ERR_clear_error();
        return false;
      }
      return true;
    });
    if (!tls->is_valid()) {
      return std::unexpected(error.empty() ? "cannot set up TLS: " + openssl_error() : error);
    }
    server = std::move(tls);
  } else {
    server = std::make_unique<httplib::Server>();
  }
  std::unique_ptr<Service> service(
      new Service(std::move(config), std::move(log), std::move(server)));
  service->set_up_routes();
  return service;
}

Service::Service(Config config, LogSink log, std::unique_ptr<httplib::Server> server)
    : config_(std::move(config)), log_(std::move(log)), server_(std::move(server)) {}

Service::~Service() = default;

void Service::set_up_routes() {
  httplib::Server& s = *server_;
  s.set_payload_max_length(kMaxRequestBody);
  s.set_read_timeout(std::chrono::seconds(10));
  s.set_write_timeout(std::chrono::seconds(10));
  // Token replies must not be cached by anything between the service and the app.
  s.set_default_headers({{"Cache-Control", "no-store"}, {"Pragma", "no-cache"}});

  s.set_pre_routing_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response&) {
        note = RequestNote{Clock::now(), "-"};
        return httplib::Server::HandlerResponse::Unhandled;
      }));

  const UpstreamLimits limits{config_.upstream_connect_timeout, config_.upstream_timeout};
  s.Post(kRoute, [this, limits](const httplib::Request& req, httplib::Response& res) {
    const Exchanged done = exchange(config_, req.get_header_value("Content-Type"), req.body,
                                    [&limits](const std::string& url, const std::string& body) {
                                      return post_json(url, body, limits);
                                    });
    note.grant = done.grant;
    respond(res, done.answer);
  });
  const auto wrong_method = [](const httplib::Request&, httplib::Response& res) {
    res.set_header("Allow", "POST");
    respond(res, answer_for_status(405));
  };
  s.Get(kRoute, wrong_method);
  s.Put(kRoute, wrong_method);
  s.Patch(kRoute, wrong_method);
  s.Delete(kRoute, wrong_method);
  s.Options(kRoute, wrong_method);

  // Every refusal is an OAuth-form error, including those httplib answers before any handler
  // (an unknown path, a body over the limit, a malformed request).
  s.set_error_handler(
      httplib::Server::HandlerWithResponse([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) respond(res, answer_for_status(res.status));
        return httplib::Server::HandlerResponse::Handled;
      }));
  // Without this, httplib would put the exception's text in a response header.
  s.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr) {
    respond(res, answer_for_status(500));
  });

  s.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
    std::string line = utc_now() + " " + loggable_method(req.method) + " " +
                       (req.path == kRoute ? kRoute : "(other)") + " " +
                       std::to_string(res.status) + " grant=" + note.grant +
                       " error=" + loggable_error(res);
    if (note.start) {
      const auto spent =
          std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - *note.start);
      line += " " + std::to_string(spent.count()) + "ms";
    } else {
      line += " -";
    }
    note = RequestNote{};
    if (log_) log_(line);
  });
}

std::expected<int, std::string> Service::bind() {
  const std::string where = config_.listen + " port " + std::to_string(config_.port);
  if (config_.port == 0) {
    const int port = server_->bind_to_any_port(config_.listen);
    if (port < 0) return std::unexpected("cannot listen on " + config_.listen);
    return port;
  }
  if (!server_->bind_to_port(config_.listen, config_.port)) {
    return std::unexpected("cannot listen on " + where + " (is it in use, or not this machine's?)");
  }
  return config_.port;
}

bool Service::run() { return server_->listen_after_bind(); }

void Service::stop() { server_->stop(); }

bool Service::running() const { return server_->is_running(); }

std::string service_url(const Config& config, int port) {
  const bool v6 = config.listen.find(':') != std::string::npos;
  return std::string(config.tls() ? "https" : "http") + "://" +
         (v6 ? "[" + config.listen + "]" : config.listen) + ":" + std::to_string(port);
}

}  // namespace pellora::token_exchange
