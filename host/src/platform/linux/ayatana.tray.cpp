// Tray icon on libayatana-appindicator: StatusNotifierItem over D-Bus, with a GtkStatusIcon
// fallback.
#include "platform/linux/ayatana.tray.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib/gstdio.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>
#include <unistd.h>

#include <fstream>

#include "core/assets/icons.hpp"
#include "core/commands/tray_count.hpp"
#include "core/config/app_config.hpp"
#include "util/gobject_ptr.hpp"

namespace pellora::linux_app {

namespace {

constexpr const char* kIconName = "pellora-tray";

// The indicator takes icons by name from a theme folder, so the embedded PNG is written once into
// a private folder of the runtime directory.
std::string write_icon_theme(std::string& error) {
  const auto png = tray_icon_png();
  glib::Error gerror;
  const auto in = glib::Ref<GInputStream>::adopt(
      g_memory_input_stream_new_from_data(png.data(), static_cast<gssize>(png.size()), nullptr));
  const auto decoded =
      glib::Ref<GdkPixbuf>::adopt(gdk_pixbuf_new_from_stream(in.get(), nullptr, gerror.out()));
  if (!decoded) {
    error = "the tray icon could not be decoded: " + gerror.message();
    return {};
  }

  const std::string dir =
      std::string(g_get_user_runtime_dir()) + "/pellora-" + std::to_string(getpid());
  if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) {
    error = "the tray icon folder could not be created: " + dir;
    return {};
  }
  std::ofstream out(dir + "/" + kIconName + ".png", std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  if (!out) {
    error = "the tray icon could not be written to " + dir;
    return {};
  }
  return dir;
}

GtkWidget* menu_item(const char* text, std::function<void()>* action) {
  GtkWidget* item = gtk_menu_item_new_with_label(text);
  g_signal_connect(item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer d) {
                     (*static_cast<std::function<void()>*>(d))();
                   }),
                   action);
  return item;
}

class AyatanaTray final : public Tray {
 public:
  std::string create(TrayActions actions) override {
    std::string error;
    const std::string theme = write_icon_theme(error);
    if (theme.empty()) return error;
    icon_dir_ = theme;

    // Held by the tray, which the host keeps until the process ends: the icon is never removed
    // while the program runs.
    actions_ = std::make_unique<TrayActions>(std::move(actions));
    // Floating: the indicator takes the menu over.
    GtkWidget* menu = gtk_menu_new();
    gtk_menu_shell_append(GTK_MENU_SHELL(menu),
                          menu_item(std::string(config::kTrayShowText).c_str(), &actions_->show));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu),
                          menu_item(std::string(config::kTrayQuitText).c_str(), &actions_->quit));
    gtk_widget_show_all(menu);

    indicator_ = glib::Ref<AppIndicator>::adopt(
        app_indicator_new_with_path(std::string(config::kIdentifier).c_str(), kIconName,
                                    APP_INDICATOR_CATEGORY_APPLICATION_STATUS, theme.c_str()));
    if (!indicator_) return "the tray icon could not be created";
    AppIndicator* indicator = indicator_.get();
    apply_count();
    app_indicator_set_menu(indicator, GTK_MENU(menu));
    app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
    return {};
  }

  void show_waiting(std::uint64_t count) override {
    count_ = count;
    if (indicator_) apply_count();
  }

  void remove_files() override {
    if (icon_dir_.empty()) return;
    g_remove((icon_dir_ + "/" + kIconName + ".png").c_str());
    g_rmdir(icon_dir_.c_str());
  }

 private:
  // The item has no tooltip of its own: hosts show its title there, and screen readers read the
  // icon's description, so both carry the sentence. Hosts that draw a label beside the icon show
  // the bare number; the guide keeps its width steady as the number changes.
  void apply_count() {
    AppIndicator* indicator = indicator_.get();
    const TrayCountTexts texts = tray_count_texts(count_);
    app_indicator_set_icon_full(indicator, kIconName, texts.tooltip.c_str());
    app_indicator_set_title(indicator, texts.tooltip.c_str());
    app_indicator_set_label(indicator, texts.label.c_str(), "999");
  }

  std::uint64_t count_ = 0;
  std::string icon_dir_;
  std::unique_ptr<TrayActions> actions_;
  glib::Ref<AppIndicator> indicator_;
};

}  // namespace

std::unique_ptr<Tray> make_ayatana_tray() { return std::make_unique<AyatanaTray>(); }

}  // namespace pellora::linux_app
