// One sandbox service on one port: its HTTP server and thread, the request log, fault injection,
// the control path `/_sandbox/…`, and the seam (Provider) behind which one provider's routes live.
#pragma once
#include <httplib.h>

#include <condition_variable>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/clock.hpp"
#include "core/cors.hpp"
#include "core/http.hpp"
#include "core/oauth.hpp"

namespace pellora::sandbox {

using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

// What a provider's routes may ask of the service they run in.
class Context {
 public:
  virtual ~Context() = default;
  // "http://127.0.0.1:17701": where this service answers, for links and issuers.
  virtual std::string base_url() const = 0;
  virtual ApproveMode approve_mode() const = 0;
  // A value given from outside by its setting name ("client-secret"); nullopt when none was.
  virtual std::optional<std::string> setting(const std::string& name) const = 0;
};

// A control-path answer: status and JSON body.
struct ControlReply {
  int status = 200;
  Json body;
};
ControlReply control_error(std::string message);

// Whether the service answered a request before its route could (a fault, a preflight).
using Intercept = std::function<bool(const httplib::Request&, httplib::Response&)>;
// Runs once a request has been answered, however it was (by its route, a fault or a limit).
using Finish = std::function<void(const httplib::Request&)>;

// Registers a provider's routes. Every handler runs with the service's lock held, so provider
// state needs no locking of its own.
class Routes {
 public:
  Routes(httplib::Server& server, std::mutex& mutex, Intercept intercept, Finish finish = {})
      : server_(server),
        mutex_(mutex),
        intercept_(std::move(intercept)),
        finish_(std::move(finish)) {}
  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, Handler handler);
  // Answers every method; for a provider's own "no such method" reply.
  void any(const std::string& pattern, Handler handler);

 private:
  Handler wrap(Handler handler);
  httplib::Server& server_;
  std::mutex& mutex_;
  Intercept intercept_;
  Finish finish_;
};

// One provider's wire format and fixtures. Calls come with the service's lock held.
class Provider {
 public:
  virtual ~Provider() = default;
  virtual void install(Routes& routes) = 0;
  // Fixtures, issued codes and tokens back to the start; fixture times count back from `clock`.
  virtual void reset(const FixtureClock& clock) = 0;
  // The control path's item "as if it had just arrived": the new item, or why it was refused.
  virtual std::expected<Json, std::string> add_item(const Json& item) = 0;
  // Everything the provider holds now, for tests to read back.
  virtual Json items() const = 0;
  // The cross-origin headers the provider sends on this request's path; nullopt for none at all,
  // so a page reads none of its answers and a preflight is left to the routes, which answer none.
  virtual std::optional<CorsPolicy> cors(const httplib::Request& /*req*/) const {
    return std::nullopt;
  }
  // A limit that counts requests across calls (so many in flight, so many per period) may answer
  // a request here, as it arrives and before any fault or delay, and give true. Otherwise the
  // request counts until finished() is called for it, once it has been answered.
  virtual bool admit(const httplib::Request& /*req*/, httplib::Response& /*res*/) { return false; }
  virtual void finished(const httplib::Request& /*req*/) {}
  // Provider-specific control routes `/_sandbox/<name>`; nullopt when there is none by that name.
  virtual std::optional<ControlReply> control(const std::string& /*method*/,
                                              const std::string& /*name*/, const Json& /*body*/) {
    return std::nullopt;
  }
};

// A scripted failure for requests to one path.
struct Fault {
  std::string path;
  std::optional<int> status;
  int delay_ms = 0;
  std::optional<std::string> body;
  std::string kind;  // "", "empty", "malformed", "html" or "drop"
  // Header lines the answer carries, e.g. a throttled service's Retry-After.
  std::map<std::string, std::string> headers;
  bool once = false;
};
std::expected<Fault, std::string> parse_fault(const Json& json);
Json fault_json(const Fault& fault);

class Service final : public Context {
 public:
  using Factory = std::function<std::unique_ptr<Provider>(const Context&)>;
  Service(std::string name, std::string host, const Factory& make, bool approve,
          std::map<std::string, std::string> settings = {});
  ~Service() override;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Binds the port (0: any free one); the text says why it could not.
  std::expected<int, std::string> bind(int port);
  void start();
  void stop();

  const std::string& name() const { return name_; }
  int port() const { return port_; }
  std::string base_url() const override;
  ApproveMode approve_mode() const override;
  std::optional<std::string> setting(const std::string& name) const override;

 private:
  void install_control();
  // Logs the request and answers it when a fault or a preflight says so. Runs in the route's
  // handler, not before routing: httplib reads a request's body only after its pre-routing
  // handler, and the log wants the body.
  bool intercept(const httplib::Request& req, httplib::Response& res);
  void reset_locked();
  void control(const std::string& pattern, const std::string& method,
               std::function<ControlReply(const httplib::Request&)> handler);

  std::string name_;
  std::string host_;
  std::map<std::string, std::string> settings_;
  int port_ = 0;
  bool approve_flag_;
  ApproveMode approve_mode_;
  mutable std::mutex mutex_;
  httplib::Server server_;
  std::unique_ptr<Provider> provider_;
  std::vector<Json> log_;
  std::vector<Fault> faults_;
  std::thread thread_;
  // Wakes requests that a fault delays, so that stopping does not wait out their delays.
  std::mutex stop_mutex_;
  std::condition_variable stop_signal_;
  bool stopping_ = false;
};

}  // namespace pellora::sandbox
