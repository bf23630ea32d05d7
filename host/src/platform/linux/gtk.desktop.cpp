// The Linux platform: GTK's loop and display, the main window, and the backends behind the seam.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <iostream>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/assets/assets.hpp"
#include "core/bridge/page_shim.hpp"
#include "core/config/app_config.hpp"
#include "core/config/page_config.hpp"
#include "pellora/platform.hpp"
#include "platform/linux/ayatana.tray.hpp"
#include "platform/linux/gio.opener.hpp"
#include "platform/linux/glib.main_loop.hpp"
#include "platform/linux/gpu.setup.hpp"
#include "platform/linux/gtk.window.hpp"
#include "platform/linux/jsc.background.hpp"
#include "platform/linux/memory.trim.hpp"
#include "platform/linux/notify.notifier.hpp"
#include "platform/linux/secret.store.hpp"
#include "util/gobject_ptr.hpp"

namespace pellora {

namespace {

class GtkDesktop final : public Desktop {
 public:
  std::string open_display(int& argc, char**& argv) override {
    linux_app::skip_gpu_setup();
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

  bool claim_single_instance(std::function<void(const std::string&)> activated) override {
    activated_ = std::move(activated);
    // The application id is a well-known name on the session bus: the first start owns it, a
    // later one finds it taken and talks to the owner instead. Registering is one round trip at
    // start-up, before the window exists.
    app_ = glib::Ref<GApplication>::adopt(
        g_application_new(std::string(config::kIdentifier).c_str(), G_APPLICATION_DEFAULT_FLAGS));
    const auto present =
        glib::Ref<GSimpleAction>::adopt(g_simple_action_new(kPresentAction, G_VARIANT_TYPE_STRING));
    g_signal_connect(present.get(), "activate", G_CALLBACK(on_present), this);
    g_action_map_add_action(G_ACTION_MAP(app_.get()), G_ACTION(present.get()));

    glib::Error error;
    if (!g_application_register(app_.get(), nullptr, error.out())) {
      // No session bus: nothing to share a session with, so nothing to guard.
      std::cerr << "pellora: running without the one-instance guard: " << error.message() << '\n';
      return true;
    }
    if (!g_application_get_is_remote(app_.get())) return true;
    // The desktop hands a launch its token (X11 startup id or Wayland activation token); passing it
    // on lets the running window take the focus for this start.
    const char* token = g_getenv("XDG_ACTIVATION_TOKEN");
    if (!token || !*token) token = g_getenv("DESKTOP_STARTUP_ID");
    g_action_group_activate_action(G_ACTION_GROUP(app_.get()), kPresentAction,
                                   g_variant_new_string(token ? token : ""));
    // The call is queued, not sent: the process is about to end.
    if (GDBusConnection* bus = g_application_get_dbus_connection(app_.get())) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    return false;
  }

  std::string create_main_window(std::function<void(bool shown)> visibility) override {
    return linux_app::create_main_window(std::move(visibility));
  }
  void create_view(const AppContext& ctx, CommandRouter& router) override {
    linux_app::create_main_view(ctx, router);
  }
  void destroy_view() override {
    linux_app::destroy_main_view();
    // What the view's pages and the engine's caches held is free now.
    linux_app::trim_heap();
  }
  void call_page(std::string_view name) override { linux_app::call_main_page(name); }

  std::string start_background(const AppContext& ctx, CommandRouter& router,
                               bool sync_at_start) override {
    background_.reset();
    set_up_web_engine_once();
    const auto* bundle = find_asset(ctx.assets, kBackgroundBundle);
    if (!bundle) return "the background bundle is not part of this build";
    auto body = serve_asset(ctx.assets, kBackgroundBundle);
    if (!body) return "the background bundle could not be read";
    std::string start =
        "Object.defineProperty(globalThis, '__PELLORA_BACKGROUND__', "
        "{ value: Object.freeze({ syncAtStart: ";
    start.append(sync_at_start ? "true" : "false").append(" }) });");
    const std::vector<std::pair<std::string, std::string>> scripts{
        {"bridge", std::string(kBridgeShim)},
        {"configuration", page_config_script()},
        {"start", std::move(start)},
        {std::string(kBackgroundBundle), std::move(body->body)},
    };
    std::string error;
    background_ = linux_app::BackgroundContext::start(router, scripts, error);
    return background_ ? std::string() : error;
  }
  void call_background(std::string_view name) override {
    if (background_) background_->call_global(name);
  }
  void stop_background() override {
    background_.reset();
    linux_app::trim_heap();
  }
  void after(std::chrono::milliseconds delay, std::function<void()> fn) override {
    auto* held = new std::function<void()>(std::move(fn));
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, static_cast<guint>(delay.count()),
        [](gpointer p) -> gboolean {
          (*static_cast<std::function<void()>*>(p))();
          return G_SOURCE_REMOVE;
        },
        held, [](gpointer p) { delete static_cast<std::function<void()>*>(p); });
  }

  // The same path as the bridge's replies, so both keep one order.
  void post(std::function<void()> fn) override { linux_app::post_to_main(std::move(fn)); }

  void show_main_window() override { linux_app::show_main_window(); }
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
  static constexpr const char* kPresentAction = "present";

  static void on_present(GSimpleAction*, GVariant* token, gpointer self) {
    auto* desktop = static_cast<GtkDesktop*>(self);
    if (desktop->activated_) desktop->activated_(g_variant_get_string(token, nullptr));
  }

  static constexpr std::string_view kBackgroundBundle = "/background.js";

  static const EmbeddedAsset* find_asset(std::span<const EmbeddedAsset> assets,
                                         std::string_view key) {
    for (const auto& asset : assets) {
      if (asset.key == key) return &asset;
    }
    return nullptr;
  }

  // The web engine's process-wide set-up, its main run loop among it, must come before our first
  // JavaScript context: after one had run for a few seconds, the first web view made later never
  // loaded (no load event; its web process idle, waiting for the page). A context made and let
  // go does it, with no process started and no memory kept that shows (measured at a start at
  // login: 88.7 MiB PSS either way).
  void set_up_web_engine_once() {
    if (web_engine_set_up_) return;
    web_engine_set_up_ = true;
    g_object_unref(webkit_web_context_new());
  }

  bool web_engine_set_up_ = false;
  std::unique_ptr<linux_app::BackgroundContext> background_;
  std::function<void()> ready_;
  std::function<void(const std::string&)> activated_;
  glib::Ref<GApplication> app_;
};

}  // namespace

Platform make_platform() {
  return Platform{std::make_unique<GtkDesktop>(), linux_app::make_ayatana_tray(),
                  linux_app::make_gio_opener(), linux_app::make_libnotify_notifier(),
                  make_secret_store()};
}

}  // namespace pellora
