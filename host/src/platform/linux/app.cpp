// Start-up of the Linux host: registrations in order, the context thread, GTK, the loop, and exit.
#include "platform/linux/app.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <thread>

#include "core/app_context.hpp"
#include "core/commands/host_commands.hpp"
#include "core/plugins/notification_plugin.hpp"
#include "core/plugins/opener_plugin.hpp"
#include "core/router.hpp"
#include "core/sql/sql_plugin.hpp"
#include "core/thread_pool.hpp"
#include "pellora/app_config.hpp"
#include "pellora/build_flavour.hpp"
#include "platform/linux/ayatana.tray.hpp"
#include "platform/linux/gio.opener.hpp"
#include "platform/linux/gtk.window.hpp"
#include "platform/linux/secret.store.hpp"

namespace pellora::linux_app {

namespace {

constexpr int kFatalStartup = 101;

// Quit does not wait for commands in flight: pool workers may sit in a request for a minute, so
// the process ends here rather than unwinding them.
[[noreturn]] void end_process(int status) {
  remove_tray_icon_files();
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}

struct Host {
  // HTTP exchanges hold a worker for their whole length, so the pool is sized for a sync's worth
  // of requests in flight side by side rather than for the core count.
  ThreadPool pool{16};
  std::unique_ptr<Opener> opener = make_gio_opener();
  std::unique_ptr<SecretStore> secrets = make_secret_store();
  CommandRouter router;
  std::optional<AppContext> context;
  int exit_code = 0;
};

gboolean on_ready(gpointer data) {
  auto* host = static_cast<Host*>(data);
  if (auto error = create_main_window(*host->context, host->router); !error.empty()) {
    std::cerr << "Failed to setup app: " << error << '\n';
    end_process(kFatalStartup);
  }
  // The setup step: the tray icon, then the focus on the main window.
  const std::string error = create_tray({show_main_window, [host] {
                                           host->exit_code = 0;
                                           gtk_main_quit();
                                         }});
  if (!error.empty()) {
    std::cerr << "Failed to setup app: " << error << '\n';
    end_process(kFatalStartup);
  }
  focus_main_window();
  return G_SOURCE_REMOVE;
}

}  // namespace

int run(int argc, char** argv) {
  // Lives until the process ends; never destroyed, as the loop's end is the process's end.
  auto* host = new Host;

  // Plug-ins in their fixed order; none of them opens a file or socket before the page asks.
  host->router.add_plugin(make_sql_plugin(host->pool));
  host->router.add_plugin(make_opener_plugin(*host->opener));
  host->router.add_plugin(make_notification_plugin());
  host->router.set_host_commands(make_host_commands(host->pool, *host->secrets));

  auto context = create_app_context(embedded_assets(), flavour::kDevServer);
  if (!context) {
    if (context.error().thread_failed) {
      std::cerr << context.error().message << '\n';
    } else {
      std::cerr << "error while creating the generated application context: " << context.error().message
                << '\n';
    }
    end_process(kFatalStartup);
  }
  host->context = std::move(*context);

  if (!gtk_init_check(&argc, &argv)) {
    const char* display = g_getenv("DISPLAY");
    std::cerr << "error while running application: cannot open display"
              << (display ? std::string(" ") + display : std::string(" (DISPLAY is not set)")) << '\n';
    end_process(kFatalStartup);
  }
  // The window's class (and, on Wayland, its app id) names the desktop entry, so docks group the
  // window with its launcher.
  g_set_prgname(std::string(config::kIdentifier).c_str());
  gdk_set_program_class(std::string(config::kIdentifier).c_str());
  g_set_application_name(std::string(config::kProductName).c_str());
  host->router.init_plugins();

  g_idle_add(on_ready, host);
  gtk_main();
  end_process(host->exit_code);
}

}  // namespace pellora::linux_app
