// The Linux platform: GTK's loop and display, the main window, and the backends behind the seam.
#include <gtk/gtk.h>

#include <string>

#include "core/config/app_config.hpp"
#include "pellora/platform.hpp"
#include "platform/linux/ayatana.tray.hpp"
#include "platform/linux/gio.opener.hpp"
#include "platform/linux/gtk.window.hpp"
#include "platform/linux/notify.notifier.hpp"
#include "platform/linux/secret.store.hpp"

namespace pellora {

namespace {

class GtkDesktop final : public Desktop {
 public:
  std::string open_display(int& argc, char**& argv) override {
    if (!gtk_init_check(&argc, &argv)) {
      const char* display = g_getenv("DISPLAY");
      return std::string("cannot open display") +
             (display ? std::string(" ") + display : std::string(" (DISPLAY is not set)"));
    }
    // The window's class (and, on Wayland, its app id) names the desktop entry, so docks group the
    // window with its launcher.
    g_set_prgname(std::string(config::kIdentifier).c_str());
    gdk_set_program_class(std::string(config::kIdentifier).c_str());
    g_set_application_name(std::string(config::kProductName).c_str());
    return {};
  }

  std::string create_main_window(const AppContext& ctx, CommandRouter& router) override {
    return linux_app::create_main_window(ctx, router);
  }
  void show_main_window() override { linux_app::show_main_window(); }
  void focus_main_window() override { linux_app::focus_main_window(); }
  void present_main_window(const std::string& activation_token) override {
    linux_app::present_main_window(activation_token);
  }
  void send_page_event(std::string_view name, const Json& detail) override {
    linux_app::send_main_page_event(name, detail);
  }

  void run(std::function<void()> ready) override {
    ready_ = std::move(ready);
    g_idle_add(
        [](gpointer self) -> gboolean {
          static_cast<GtkDesktop*>(self)->ready_();
          return G_SOURCE_REMOVE;
        },
        this);
    gtk_main();
  }
  void quit() override { gtk_main_quit(); }

 private:
  std::function<void()> ready_;
};

}  // namespace

Platform make_platform() {
  return Platform{std::make_unique<GtkDesktop>(), linux_app::make_ayatana_tray(),
                  linux_app::make_gio_opener(), linux_app::make_libnotify_notifier(),
                  make_secret_store()};
}

}  // namespace pellora
