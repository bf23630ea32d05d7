// pellora-sandbox: the loopback stand-ins for the web services, until SIGINT or SIGTERM.
#include <pthread.h>

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <string>
#include <string_view>

#include "core/sandbox.hpp"

namespace {

using pellora::sandbox::Options;
using pellora::sandbox::service_specs;

void usage(std::ostream& out) {
  out << "usage: pellora-sandbox [--host ADDRESS] [--approve]";
  for (const auto& spec : service_specs()) out << " [--" << spec.name << "-port N]";
  for (const auto& spec : service_specs()) {
    for (const auto& setting : spec.settings)
      out << " [--" << spec.name << "-" << setting.name << " S]";
  }
  out << "\n  --host ADDRESS     where to listen (default 127.0.0.1)\n"
         "  --approve          authorise pages approve at once instead of asking\n";
  for (const auto& spec : service_specs()) {
    const std::string flag = "--" + spec.name + "-port N";
    out << "  " << flag << std::string(flag.size() < 19 ? 19 - flag.size() : 1, ' ') << spec.name
        << "'s port (default " << spec.default_port << "; 0: any free port)\n";
  }
  for (const auto& spec : service_specs()) {
    for (const auto& setting : spec.settings) {
      out << "  --" << spec.name << "-" << setting.name << " S\n      " << setting.help
          << "\n      (else the environment variable " << setting.env << ")\n";
    }
  }
}

bool parse_port(std::string_view text, int& port) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 65535) return false;
  port = value;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      return 0;
    }
    if (arg == "--approve") {
      options.approve = true;
      continue;
    }
    if (arg == "--host" && has_value) {
      options.host = argv[++i];
      continue;
    }
    bool known = false;
    for (const auto& spec : service_specs()) {
      for (const auto& setting : spec.settings) {
        const std::string name = spec.name + "-" + setting.name;
        if (arg != "--" + name) continue;
        if (!has_value) {
          std::cerr << "pellora-sandbox: " << arg << " needs a value\n";
          return 2;
        }
        options.settings[name] = argv[++i];
        known = true;
      }
      if (known) break;
      if (arg != "--" + spec.name + "-port") continue;
      int port = 0;
      if (!has_value || !parse_port(argv[i + 1], port)) {
        std::cerr << "pellora-sandbox: " << arg << " needs a port number\n";
        return 2;
      }
      options.ports[spec.name] = port;
      ++i;
      known = true;
    }
    if (!known) {
      std::cerr << "pellora-sandbox: unknown argument " << arg << "\n";
      usage(std::cerr);
      return 2;
    }
  }

  // A setting not given on the command line comes from the environment, which keeps it out of
  // the process list.
  for (const auto& spec : service_specs()) {
    for (const auto& setting : spec.settings) {
      const std::string name = spec.name + "-" + setting.name;
      const char* value = std::getenv(setting.env.c_str());
      if (!options.settings.contains(name) && value != nullptr && *value != '\0') {
        options.settings[name] = value;
      }
    }
  }

  // The signals are taken by sigwait below, so every thread started from here on blocks them.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  auto sandbox = pellora::sandbox::Sandbox::start(options);
  if (!sandbox) {
    std::cerr << "pellora-sandbox: " << sandbox.error() << "\n";
    return 1;
  }
  for (const auto& service : (*sandbox)->services()) {
    std::cout << service->name() << " listening on " << service->base_url() << std::endl;
  }
  int received = 0;
  sigwait(&signals, &received);
  (*sandbox)->stop();
  return 0;
}
