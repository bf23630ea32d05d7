// pellora-token-exchange: exchanges the app's Atlassian authorisation codes and refresh tokens,
// adding the client secret that only this service holds.
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "config.hpp"
#include "service.hpp"
#include "text.hpp"

namespace {

using namespace pellora::token_exchange;

constexpr const char* kUsage =
    "usage: pellora-token-exchange [--config <file>]\n"
    "\n"
    "Serves POST /jira/token for the Pellora app: adds the client id and secret to its code or\n"
    "refresh-token exchange and passes it to the Atlassian authorisation server.\n"
    "\n"
    "Settings, from the file's key=value lines and then the environment (which wins):\n"
    "  client_id      PELLORA_TX_CLIENT_ID      required\n"
    "  client_secret  PELLORA_TX_CLIENT_SECRET  required\n"
    "  upstream       PELLORA_TX_UPSTREAM       default https://auth.atlassian.com\n"
    "  listen         PELLORA_TX_LISTEN         default 127.0.0.1 (plain HTTP: loopback only)\n"
    "  port           PELLORA_TX_PORT           default 17704\n"
    "  cert, key      PELLORA_TX_CERT, _KEY     PEM files: serve HTTPS\n";

constexpr int kUsageError = 2;

void log_line(const std::string& line) {
  std::string text;
  text.reserve(line.size() + 1);
  text.append(line).append("\n");
  std::fputs(text.c_str(), stderr);
}

// The file holds the client secret; other users should not be able to read it.
void warn_if_readable_by_others(const std::filesystem::path& file) {
  std::error_code error;
  const auto perms = std::filesystem::status(file, error).permissions();
  if (!error && (perms & std::filesystem::perms::others_read) != std::filesystem::perms::none) {
    log_line(concat({"pellora-token-exchange: warning: ", file.string(),
                     " is readable by other users and holds the client secret (chmod o-r it)"}));
  }
}

// A program often starts with a soft limit of 1024 descriptors, and the service takes up to 1024
// connections besides its own. The soft limit may rise as far as the hard one, the
// administrator's word; the service fits its connection cap to what it gets.
void raise_descriptor_limit() {
  constexpr rlim_t kWanted = 4096;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < kWanted) {
    limit.rlim_cur = std::min(kWanted, limit.rlim_max);
    setrlimit(RLIMIT_NOFILE, &limit);
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> config_file;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (arg == "--config" && i + 1 < argc) {
      config_file = argv[++i];
    } else if (arg.starts_with("--config=")) {
      config_file = std::string(arg.substr(9));
    } else {
      std::fputs(kUsage, stderr);
      return kUsageError;
    }
  }
  if (config_file) warn_if_readable_by_others(*config_file);

  auto config = load_config(config_file, [](const char* name) { return std::getenv(name); });
  if (!config) {
    log_line(concat({"pellora-token-exchange: ", config.error()}));
    return kUsageError;
  }
  raise_descriptor_limit();
  auto service = Service::create(*config, log_line);
  if (!service) {
    log_line(concat({"pellora-token-exchange: ", service.error()}));
    return kUsageError;
  }
  const auto port = (*service)->bind();
  if (!port) {
    log_line(concat({"pellora-token-exchange: ", port.error()}));
    return 1;
  }

  // Signals are taken by one thread that stops the server; every other thread, the server's
  // included, inherits the blocked mask. A peer closing its socket is the server's business.
  signal(SIGPIPE, SIG_IGN);
  sigset_t stopping;
  sigemptyset(&stopping);
  sigaddset(&stopping, SIGINT);
  sigaddset(&stopping, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopping, nullptr);
  std::atomic<bool> ended{false};
  Service& server = **service;
  std::thread stopper([&] {
    int signal_number = 0;
    sigwait(&stopping, &signal_number);
    // A stop before the server has begun listening would be lost.
    while (!server.running() && !ended) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    server.stop();
  });

  log_line(concat({"pellora-token-exchange " PELLORA_VERSION ": serving POST ",
                   service_url(*config, *port), "/jira/token, upstream ", config->upstream}));
  const bool served = server.run();
  ended = true;
  kill(getpid(), SIGTERM);  // wakes the stopper when the server ended on its own
  stopper.join();
  if (!served) {
    log_line("pellora-token-exchange: the listening socket failed");
    return 1;
  }
  return 0;
}
