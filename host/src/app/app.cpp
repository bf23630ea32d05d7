// The composition root: which plug-ins and commands exist, in what order, on which pool.
#include "app/app.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string_view>

#include "core/bridge/router.hpp"
#include "core/commands/autostart.hpp"
#include "core/commands/host_commands.hpp"
#include "core/commands/tray_count.hpp"
#include "core/config/app_config.hpp"
#include "core/config/app_context.hpp"
#include "core/plugins/notification_plugin.hpp"
#include "core/plugins/opener_plugin.hpp"
#include "core/sql/connection_pool.hpp"
#include "core/sql/sql_plugin.hpp"
#include "core/workers/thread_pool.hpp"
#include "pellora/build_flavour.hpp"

namespace pellora::app {

namespace {

constexpr int kFatalStartup = 101;

// Store statements are short and bounded: one worker per pooled connection, so no worker sits
// waiting for a connection while a statement could run. None of them is ever held by a service.
constexpr unsigned kPoolWorkers = ConnectionPool::kMaxConnections;
// An exchange holds its worker for its whole length, up to its time bound when a service never
// answers, so the network pool is sized for a sync's worth of slow requests side by side rather
// than for the core count. A hung service delays only other exchanges, never the store.
constexpr unsigned kNetworkWorkers = 16;

struct Host {
  explicit Host(Platform p) : platform(std::move(p)) {}
  Platform platform;
  ThreadPool pool{kPoolWorkers};
  ThreadPool network{kNetworkWorkers};
  CommandRouter router{pool, network};
  std::optional<AppContext> context;
  // Started with --hidden (as the login entry does): the tray comes up, the window waits for it.
  bool hidden = false;
  int exit_code = 0;
};

// Quit does not wait for commands in flight: network workers may sit in a request for a minute,
// so the process ends here rather than unwinding them.
[[noreturn]] void end_process(Host& host, int status) {
  host.platform.tray->remove_files();
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

[[noreturn]] void fail_setup(Host& host, const std::string& error) {
  std::cerr << "Failed to setup app: " << error << '\n';
  end_process(host, kFatalStartup);
}

// The setup step: the main window, the tray icon, then the focus on the main window.
void on_ready(Host& host) {
  Desktop& desktop = *host.platform.desktop;
  if (auto error = desktop.create_main_window(*host.context, host.router, !host.hidden);
      !error.empty()) {
    fail_setup(host, error);
  }
  const std::string error = host.platform.tray->create({[&desktop] { desktop.show_main_window(); },
                                                        [&host] {
                                                          host.exit_code = 0;
                                                          host.platform.desktop->quit();
                                                        }});
  if (!error.empty()) fail_setup(host, error);
  desktop.focus_main_window();
}

}  // namespace

void run(int argc, char** argv, Platform platform) {
  // Lives until the process ends; never destroyed, as the loop's end is the process's end.
  auto* host = new Host(std::move(platform));

  // The command table: the host's own commands, then the plug-ins' in their fixed order; none of
  // them opens a file or socket before the page asks.
  host->router.add(host_commands(*host->platform.secrets));
  host->router.add(tray_commands(*host->platform.tray));
  host->router.add(autostart::commands());
  host->router.add_plugin(make_sql_plugin());
  host->router.add_plugin(make_opener_plugin(*host->platform.opener));
  host->router.add_plugin(make_notification_plugin(*host->platform.notifier));

  auto context = create_app_context(embedded_assets(), flavour::kDevServer);
  if (!context) {
    if (context.error().thread_failed) {
      std::cerr << context.error().message << '\n';
    } else {
      std::cerr << "error while creating the generated application context: "
                << context.error().message << '\n';
    }
    end_process(*host, kFatalStartup);
  }
  host->context = std::move(*context);

  if (auto error = host->platform.desktop->open_display(argc, argv); !error.empty()) {
    std::cerr << "error while running application: " << error << '\n';
    end_process(*host, kFatalStartup);
  }
  // Read after the toolkit has taken its own options out.
  for (int i = 1; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--hidden") host->hidden = true;
  }
  // One Pellora per session: a second start only brings the running window forward, so there is
  // one tray icon, one poll and one writer of the store's decisions.
  if (!host->platform.desktop->claim_single_instance([host](const std::string& token) {
        host->platform.desktop->present_main_window(token);
      })) {
    std::cerr << "pellora: Pellora is already running; its window was brought forward\n";
    end_process(*host, 0);
  }
  host->router.init_plugins();
  // A click on a notification is the user asking for what it announced: the window comes back
  // with the focus, on Triage. Runs on the main loop.
  host->platform.notifier->set_activated([host](const std::string& activation_token) {
    host->platform.desktop->present_main_window(activation_token);
    host->platform.desktop->send_page_event(config::kNavigateEvent,
                                            std::string(config::kNotificationView));
  });

  host->platform.desktop->run([host] { on_ready(*host); });
  end_process(*host, host->exit_code);
}

}  // namespace pellora::app
