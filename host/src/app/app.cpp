// The composition root: which plug-ins and commands exist, in what order, on which pool.
#include "app/app.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "core/bridge/router.hpp"
#include "core/commands/autostart.hpp"
#include "core/commands/drafting.hpp"
#include "core/commands/host_commands.hpp"
#include "core/commands/tray_count.hpp"
#include "core/config/app_config.hpp"
#include "core/config/app_context.hpp"
#include "core/lifecycle/poll_handover.hpp"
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
  std::optional<PollHandover> handover;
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

// How long a hidden window keeps its page before the engine's processes are let go. Long enough
// that a window closed by mistake, or to look at something else for a moment, comes back as it
// was; short, because the page costs over 100 MiB for as long as it is kept, while bringing it
// back costs well under a second.
constexpr std::chrono::seconds kReleaseGrace{10};
// How long a context may take to finish what it is doing before it is ended regardless: a sync
// over slow services takes seconds, one that hangs is cut off by its own time bounds before this.
constexpr std::chrono::seconds kHandoverBound{30};

// Test builds take the grace from the environment, so the tests need not wait for it; without it
// the view is never released there, as a WebDriver session is bound to the one view it drives.
std::chrono::milliseconds release_grace(const AppContext& ctx) {
  // A build that loads the dev server has no background bundle to hand the poll to.
  if (ctx.dev_server) return std::chrono::milliseconds(0);
  if constexpr (flavour::kAutomation) {
    const char* text = std::getenv("PELLORA_RELEASE_GRACE_MS");
    const long ms = text ? std::strtol(text, nullptr, 10) : 0;
    return std::chrono::milliseconds(ms > 0 ? ms : 0);
  }
  return kReleaseGrace;
}

PollHandover::Actions handover_actions(Host& host) {
  Desktop& desktop = *host.platform.desktop;
  return {
      .create_view = [&host, &desktop] { desktop.create_view(*host.context, host.router); },
      .destroy_view = [&desktop] { desktop.destroy_view(); },
      .ask_page = [&desktop] { desktop.call_page(config::kReleaseFunction); },
      .ask_background = [&desktop] { desktop.call_background(config::kReleaseFunction); },
      .start_background =
          [&host, &desktop](bool sync_at_start) {
            const std::string error =
                desktop.start_background(*host.context, host.router, sync_at_start);
            if (error.empty()) return;
            // Nothing else polls now: the page is brought back, hidden, rather than leave the
            // inbox unsynced until the window is next shown.
            std::cerr << "pellora: the background sync could not start: " << error << '\n';
            desktop.create_view(*host.context, host.router);
          },
      .stop_background = [&desktop] { desktop.stop_background(); },
      .after = [&desktop](auto delay, auto fn) { desktop.after(delay, std::move(fn)); },
  };
}

// The setup step: the main window, the tray icon, then the focus on the main window.
void on_ready(Host& host) {
  Desktop& desktop = *host.platform.desktop;
  if (auto error = desktop.create_main_window([&host](bool shown) {
        if (shown) {
          host.handover->window_shown();
        } else {
          host.handover->window_hidden();
        }
      });
      !error.empty()) {
    fail_setup(host, error);
  }
  const std::string error = host.platform.tray->create({[&desktop] { desktop.show_main_window(); },
                                                        [&host] {
                                                          host.exit_code = 0;
                                                          host.platform.desktop->quit();
                                                        }});
  if (!error.empty()) fail_setup(host, error);
  // A start at login makes no page until the window is first shown (without a background bundle
  // to run instead, the page is made and kept hidden).
  host.handover->start(!host.hidden || host.context->dev_server);
  if (!host.hidden) desktop.show_main_window();
}

}  // namespace

void run(int argc, char** argv, Platform platform) {
  // Lives until the process ends; never destroyed, as the loop's end is the process's end.
  auto* host = new Host(std::move(platform));

  // The command table: the host's own commands, then the plug-ins' in their fixed order; none of
  // them opens a file or socket before the page asks.
  host->router.add(host_commands(*host->platform.secrets));
  // A draft's pieces go to the window's page as they arrive, posted on the bridge's own path so the
  // last of them lands before the command's reply.
  host->router.add(drafting::commands(
      *host->platform.secrets, [host](const std::string& request_id, std::string piece) {
        host->platform.desktop->post(
            [host, detail = Json{{"requestId", request_id}, {"text", std::move(piece)}}] {
              host->platform.desktop->send_page_event(drafting::kPieceEvent, detail);
            });
      }));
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
  host->handover.emplace(handover_actions(*host), release_grace(*host->context), kHandoverBound);
  host->router.add(poll_commands(*host->handover));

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
