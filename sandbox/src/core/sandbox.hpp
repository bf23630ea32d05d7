// The sandbox: every provider's service, each on its own port, started and stopped together.
#pragma once
#include <expected>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/service.hpp"

namespace pellora::sandbox {

// A value a provider takes from outside: the flag `--<service>-<name>`, else the environment
// variable `env`. Meant for what must not be in the tree, such as a client secret.
struct SettingSpec {
  std::string name;  // "client-secret"
  std::string env;   // "PELLORA_SANDBOX_ATLASSIAN_SECRET"
  std::string help;
};

// One provider the sandbox stands in for: its name (also its `--<name>-port` flag) and port.
struct ServiceSpec {
  std::string name;
  int default_port;
  Service::Factory make;
  std::vector<SettingSpec> settings = {};
};
// Every provider, in the order they start and print. Defined beside the providers' routes.
const std::vector<ServiceSpec>& service_specs();

struct Options {
  std::string host = "127.0.0.1";
  bool approve = false;              // authorise pages approve at once
  std::map<std::string, int> ports;  // by service name; absent: its default; 0: any free port
  // By "<service>-<setting name>" ("atlassian-client-secret"); absent: the provider's fallback.
  std::map<std::string, std::string> settings = {};
};

class Sandbox {
 public:
  // Binds every port before any service starts; the text names the one that could not be bound.
  static std::expected<std::unique_ptr<Sandbox>, std::string> start(const Options& options);
  ~Sandbox() { stop(); }
  void stop();

  const std::vector<std::unique_ptr<Service>>& services() const { return services_; }
  // The service by name; null when there is none.
  const Service* service(std::string_view name) const;

 private:
  Sandbox() = default;
  std::vector<std::unique_ptr<Service>> services_;
};

// The text of a compiled-in fixture file ("slack.json"); empty when there is none.
std::string_view fixture_text(std::string_view file_name);

}  // namespace pellora::sandbox
