// The per-port service: request log, faults, cross-origin headers, the control path, and the
// server's thread.
#include "core/service.hpp"

#include <arpa/inet.h>
#include <dirent.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "core/text.hpp"
#include "util/unique_fd.hpp"

namespace pellora::sandbox {
namespace {

constexpr std::string_view kControlPrefix = "/_sandbox/";

struct DirCloser {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
struct AddrInfoFreer {
  void operator()(addrinfo* info) const noexcept { ::freeaddrinfo(info); }
};

Json log_entry(const httplib::Request& req) {
  Json headers = Json::object();
  for (const auto& [name, value] : req.headers) {
    // httplib adds the peer's address as a header of its own; it was never sent.
    if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" ||
        name == "LOCAL_PORT") {
      continue;
    }
    headers[lower(name)] = value;
  }
  // Only the target's query: form posts put their fields into params too.
  Json query = Json::object();
  if (const std::size_t mark = req.target.find('?'); mark != std::string::npos) {
    httplib::Params from_target;
    httplib::detail::parse_query_text(req.target.substr(mark + 1), from_target);
    for (const auto& [name, value] : from_target) {
      if (!query.contains(name)) query[name] = value;
    }
  }
  return Json{{"method", req.method},
              {"path", raw_path(req)},
              {"target", req.target},
              {"query", query},
              {"headers", headers},
              {"body", req.body},
              {"at", iso_millis(SystemClock::now())}};
}

// Closes the connection a request came on without answering it. httplib does not hand its socket
// to handlers, so the socket is found by the connection's two ports; shutting it down (not
// closing it) leaves the descriptor to httplib, whose write then fails and which closes it.
void drop_connection(const httplib::Request& req) {
  const std::unique_ptr<DIR, DirCloser> dir(::opendir("/proc/self/fd"));
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    const int fd = std::atoi(entry->d_name);
    if (fd <= 2) continue;
    sockaddr_storage local{}, peer{};
    socklen_t local_len = sizeof local, peer_len = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_len) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0) {
      continue;
    }
    auto port_of = [](const sockaddr_storage& address) -> int {
      if (address.ss_family == AF_INET) {
        return ntohs(reinterpret_cast<const sockaddr_in&>(address).sin_port);
      }
      if (address.ss_family == AF_INET6) {
        return ntohs(reinterpret_cast<const sockaddr_in6&>(address).sin6_port);
      }
      return -1;
    };
    if (port_of(local) == req.local_port && port_of(peer) == req.remote_port) {
      ::shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

void answer_fault(const Fault& fault, const httplib::Request& req, httplib::Response& res) {
  if (fault.kind == "drop") {
    drop_connection(req);
    return;
  }
  res.status = fault.status.value_or(200);
  for (const auto& [name, value] : fault.headers) res.set_header(name, value);
  if (fault.body) {
    const bool is_json = !Json::parse(*fault.body, nullptr, false).is_discarded();
    res.set_content(*fault.body, is_json ? "application/json; charset=utf-8" : "text/plain");
  } else if (fault.kind == "malformed") {
    res.set_content(R"({"ok":true,"value":[{"id":"AAMkAG)", "application/json; charset=utf-8");
  } else if (fault.kind == "html") {
    res.set_content(
        "<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>"
        "<body><h1>Bad Gateway</h1><p>The proxy server received an invalid response from an "
        "upstream server.</p></body></html>\n",
        "text/html; charset=utf-8");
  } else {
    // "empty", or a bare status: no body at all.
    res.set_content("", "application/json; charset=utf-8");
  }
}

}  // namespace

ControlReply control_error(std::string message) {
  return ControlReply{400, Json{{"error", std::move(message)}}};
}

// The handler outlives this Routes object, so it holds what it needs itself.
Handler Routes::wrap(Handler handler) {
  return [&mutex = mutex_, intercept = intercept_, finish = finish_, handler = std::move(handler)](
             const httplib::Request& req, httplib::Response& res) {
    if (!intercept(req, res)) {
      const std::lock_guard lock(mutex);
      handler(req, res);
    }
    if (finish) finish(req);
  };
}

void Routes::get(const std::string& pattern, Handler handler) {
  server_.Get(pattern, wrap(std::move(handler)));
}
void Routes::post(const std::string& pattern, Handler handler) {
  server_.Post(pattern, wrap(std::move(handler)));
}
void Routes::any(const std::string& pattern, Handler handler) {
  const Handler h = wrap(std::move(handler));
  server_.Get(pattern, h);
  server_.Post(pattern, h);
  server_.Put(pattern, h);
  server_.Patch(pattern, h);
  server_.Delete(pattern, h);
  server_.Options(pattern, h);
}

std::expected<Fault, std::string> parse_fault(const Json& json) {
  if (!json.is_object()) return std::unexpected("a fault is a JSON object");
  Fault fault;
  if (!json.contains("path") || !json["path"].is_string() ||
      !json["path"].get<std::string>().starts_with("/")) {
    return std::unexpected("`path` must be a text starting with \"/\"");
  }
  fault.path = json["path"];
  if (json.contains("status")) {
    if (!json["status"].is_number_integer() || json["status"] < 100 || json["status"] > 599) {
      return std::unexpected("`status` must be an HTTP status code");
    }
    fault.status = json["status"].get<int>();
  }
  if (json.contains("delayMs")) {
    if (!json["delayMs"].is_number_integer() || json["delayMs"] < 0 || json["delayMs"] > 120000) {
      return std::unexpected("`delayMs` must be a whole number from 0 to 120000");
    }
    fault.delay_ms = json["delayMs"];
  }
  if (json.contains("body")) {
    if (!json["body"].is_string()) return std::unexpected("`body` must be a text");
    fault.body = json["body"].get<std::string>();
  }
  if (json.contains("kind")) {
    const Json& kind = json["kind"];
    if (!kind.is_string() ||
        (kind != "empty" && kind != "malformed" && kind != "html" && kind != "drop")) {
      return std::unexpected("`kind` must be \"empty\", \"malformed\", \"html\" or \"drop\"");
    }
    fault.kind = kind;
  }
  if (json.contains("headers")) {
    const Json& headers = json["headers"];
    if (!headers.is_object()) return std::unexpected("`headers` must be an object of texts");
    for (const auto& [name, value] : headers.items()) {
      const bool token = !name.empty() && std::all_of(name.begin(), name.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
      });
      if (!token || !value.is_string() ||
          value.get<std::string>().find_first_of("\r\n") != std::string::npos) {
        return std::unexpected("`headers` must name header fields with single-line texts");
      }
      fault.headers[name] = value.get<std::string>();
    }
  }
  if (json.contains("once")) {
    if (!json["once"].is_boolean()) return std::unexpected("`once` must be true or false");
    fault.once = json["once"];
  }
  return fault;
}

Json fault_json(const Fault& fault) {
  Json out{{"path", fault.path}, {"delayMs", fault.delay_ms}, {"once", fault.once}};
  if (fault.status) out["status"] = *fault.status;
  if (fault.body) out["body"] = *fault.body;
  if (!fault.kind.empty()) out["kind"] = fault.kind;
  if (!fault.headers.empty()) out["headers"] = fault.headers;
  return out;
}

Service::Service(std::string name, std::string host, const Factory& make, bool approve,
                 std::map<std::string, std::string> settings)
    : name_(std::move(name)),
      host_(std::move(host)),
      settings_(std::move(settings)),
      approve_flag_(approve),
      approve_mode_(approve ? ApproveMode::Approve : ApproveMode::Page) {
  provider_ = make(*this);
  provider_->reset(FixtureClock());
  // httplib's own socket options add SO_REUSEPORT, which would let a second sandbox share a port
  // that is taken; only SO_REUSEADDR (for ports left in TIME_WAIT) is wanted.
  server_.set_socket_options([](socket_t fd) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  });
  install_control();
  const Intercept intercept = [this](const httplib::Request& req, httplib::Response& res) {
    return this->intercept(req, res);
  };
  const Finish finish = [this](const httplib::Request& req) {
    const std::lock_guard lock(mutex_);
    provider_->finished(req);
  };
  Routes routes(server_, mutex_, intercept, finish);
  provider_->install(routes);
  // Whatever no route takes is still logged, can still be faulted, and is otherwise not found.
  routes.any(".*", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
}

Service::~Service() { stop(); }

std::string Service::base_url() const { return "http://" + host_ + ":" + std::to_string(port_); }

ApproveMode Service::approve_mode() const { return approve_mode_; }

std::optional<std::string> Service::setting(const std::string& name) const {
  const auto found = settings_.find(name);
  if (found == settings_.end()) return std::nullopt;
  return found->second;
}

std::expected<int, std::string> Service::bind(int port) {
  const int bound =
      port == 0 ? server_.bind_to_any_port(host_) : (server_.bind_to_port(host_, port) ? port : -1);
  if (bound > 0) {
    port_ = bound;
    return bound;
  }
  // httplib keeps the reason to itself; a bind of our own on the same address tells it.
  std::string reason = "cannot listen there";
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* raw = nullptr;
  const int looked_up = ::getaddrinfo(host_.c_str(), std::to_string(port).c_str(), &hints, &raw);
  const std::unique_ptr<addrinfo, AddrInfoFreer> found(raw);
  if (looked_up != 0) {
    reason = "unknown host";
  } else if (const util::UniqueFd fd(
                 ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, 0));
             fd) {
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.get(), found->ai_addr, found->ai_addrlen) != 0) {
      reason = errno == EADDRINUSE ? "the port is taken" : std::strerror(errno);
    }
  }
  return std::unexpected(name_ + ": cannot listen on " + host_ + ":" + std::to_string(port) + ": " +
                         reason);
}

void Service::start() {
  thread_ = std::thread([this] { server_.listen_after_bind(); });
}

void Service::stop() {
  if (!thread_.joinable()) return;
  {
    const std::lock_guard lock(stop_mutex_);
    stopping_ = true;
  }
  stop_signal_.notify_all();
  // The library has no readiness signal; a stop() before listening began would be lost.
  for (int i = 0; i < 500 && !server_.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  server_.stop();
  thread_.join();
}

void Service::reset_locked() {
  provider_->reset(FixtureClock());
  log_.clear();
  faults_.clear();
  approve_mode_ = approve_flag_ ? ApproveMode::Approve : ApproveMode::Page;
}

bool Service::intercept(const httplib::Request& req, httplib::Response& res) {
  if (req.path.starts_with(kControlPrefix)) return false;
  std::optional<Fault> fault;
  std::optional<CorsPolicy> cors;
  bool limited = false;
  {
    const std::lock_guard lock(mutex_);
    log_.push_back(log_entry(req));
    cors = provider_->cors(req);
    // A limit the provider counts answers before any fault, as the real service's throttle sits
    // in front of everything else.
    if (req.method != "OPTIONS" && provider_->admit(req, res)) {
      limited = true;
      log_.back()["limited"] = true;
    }
    // A preflight is the browser's, not the page's request: faults wait for the request itself.
    if (req.method != "OPTIONS" && !limited) {
      const std::string raw = raw_path(req);
      for (auto it = faults_.begin(); it != faults_.end(); ++it) {
        if (it->path != req.path && it->path != raw) continue;
        fault = *it;
        if (it->once) faults_.erase(it);
        log_.back()["fault"] = fault_json(*fault);
        break;
      }
    }
  }
  if (cors && apply_cors(*cors, req, res)) return true;
  if (limited) return true;
  if (!fault) return false;
  if (fault->delay_ms > 0) {
    std::unique_lock lock(stop_mutex_);
    stop_signal_.wait_for(lock, std::chrono::milliseconds(fault->delay_ms),
                          [this] { return stopping_; });
  }
  if (!fault->status && !fault->body && fault->kind.empty()) return false;
  answer_fault(*fault, req, res);
  return true;
}

void Service::control(const std::string& pattern, const std::string& method,
                      std::function<ControlReply(const httplib::Request&)> handler) {
  Handler h = [this, handler = std::move(handler)](const httplib::Request& req,
                                                   httplib::Response& res) {
    ControlReply reply;
    try {
      const std::lock_guard lock(mutex_);
      reply = handler(req);
    } catch (const Json::exception& e) {
      // A test's item or option with a field of the wrong JSON type.
      reply = control_error(std::string("a field has the wrong type: ") + e.what());
    }
    reply_json(res, reply.body, reply.status);
  };
  if (method == "GET")
    server_.Get(pattern, std::move(h));
  else if (method == "POST")
    server_.Post(pattern, std::move(h));
  else
    server_.Delete(pattern, std::move(h));
}

void Service::install_control() {
  // Control bodies are JSON; an empty body counts as an empty object.
  auto json_of = [](const httplib::Request& req) {
    return req.body.empty() ? Json::object() : body_json(req);
  };
  control("/_sandbox/requests", "GET", [this](const httplib::Request&) {
    return ControlReply{200, Json(log_)};
  });
  auto clear_log = [this](const httplib::Request&) {
    const std::size_t count = log_.size();
    log_.clear();
    return ControlReply{200, Json{{"cleared", count}}};
  };
  control("/_sandbox/requests", "DELETE", clear_log);
  control("/_sandbox/requests", "POST", clear_log);
  control("/_sandbox/reset", "POST", [this](const httplib::Request&) {
    reset_locked();
    return ControlReply{200, Json{{"reset", true}}};
  });
  control("/_sandbox/approve", "GET", [this](const httplib::Request&) {
    return ControlReply{200, Json{{"mode", approve_mode_name(approve_mode_)}}};
  });
  control("/_sandbox/approve", "POST", [this, json_of](const httplib::Request& req) {
    const Json body = json_of(req);
    const auto mode = body.is_object() && body.contains("mode") && body["mode"].is_string()
                          ? parse_approve_mode(body["mode"].get<std::string>())
                          : std::nullopt;
    if (!mode) return control_error("`mode` must be \"approve\", \"deny\" or \"page\"");
    approve_mode_ = *mode;
    return ControlReply{200, Json{{"mode", approve_mode_name(approve_mode_)}}};
  });
  control("/_sandbox/items", "GET", [this](const httplib::Request&) {
    return ControlReply{200, provider_->items()};
  });
  control("/_sandbox/items", "POST", [this, json_of](const httplib::Request& req) {
    const Json body = json_of(req);
    if (!body.is_object()) return control_error("an item is a JSON object");
    auto item = provider_->add_item(body);
    if (!item) return control_error(item.error());
    return ControlReply{200, *item};
  });
  auto list_faults = [this] {
    Json list = Json::array();
    for (const Fault& fault : faults_) list.push_back(fault_json(fault));
    return Json{{"faults", list}};
  };
  control("/_sandbox/faults", "GET", [list_faults](const httplib::Request&) {
    return ControlReply{200, list_faults()};
  });
  control("/_sandbox/faults", "POST", [this, json_of, list_faults](const httplib::Request& req) {
    auto fault = parse_fault(json_of(req));
    if (!fault) return control_error(fault.error());
    faults_.push_back(*fault);
    return ControlReply{200, list_faults()};
  });
  control("/_sandbox/faults", "DELETE", [this, list_faults](const httplib::Request&) {
    faults_.clear();
    return ControlReply{200, list_faults()};
  });
  for (const char* method : {"GET", "POST", "DELETE"}) {
    control(R"(/_sandbox/([A-Za-z0-9_-]+))", method,
            [this, json_of, method = std::string(method)](const httplib::Request& req) {
              const Json body = json_of(req);
              if (body.is_discarded()) return control_error("the body is not JSON");
              auto reply = provider_->control(method, req.matches[1], body);
              if (reply) return *reply;
              return ControlReply{404, Json{{"error", "no control route " + req.path}}};
            });
  }
}

}  // namespace pellora::sandbox
