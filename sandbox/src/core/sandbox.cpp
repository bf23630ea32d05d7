// Starting and stopping the services; the compiled-in fixture files.
#include "core/sandbox.hpp"

#include <csignal>
#include <utility>

namespace pellora::sandbox::fixtures {
std::vector<std::pair<std::string_view, std::string_view>> embedded_files();
}

namespace pellora::sandbox {

std::expected<std::unique_ptr<Sandbox>, std::string> Sandbox::start(const Options& options) {
  // httplib writes with plain send(); a client that hangs up must not end the process.
  std::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<Sandbox> sandbox(new Sandbox());
  for (const ServiceSpec& spec : service_specs()) {
    std::map<std::string, std::string> settings;
    for (const SettingSpec& setting : spec.settings) {
      const auto given = options.settings.find(spec.name + "-" + setting.name);
      if (given != options.settings.end()) settings[setting.name] = given->second;
    }
    auto service = std::make_unique<Service>(spec.name, options.host, spec.make, options.approve,
                                             std::move(settings));
    const auto port = options.ports.find(spec.name);
    auto bound = service->bind(port == options.ports.end() ? spec.default_port : port->second);
    if (!bound) return std::unexpected(bound.error());
    sandbox->services_.push_back(std::move(service));
  }
  for (const auto& service : sandbox->services_) service->start();
  return sandbox;
}

void Sandbox::stop() {
  for (const auto& service : services_) service->stop();
}

const Service* Sandbox::service(std::string_view name) const {
  for (const auto& service : services_) {
    if (service->name() == name) return service.get();
  }
  return nullptr;
}

std::string_view fixture_text(std::string_view file_name) {
  for (const auto& [name, text] : fixtures::embedded_files()) {
    if (name == file_name) return text;
  }
  return {};
}

}  // namespace pellora::sandbox
