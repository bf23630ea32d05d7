// The main window: size, icon, close-to-hide, and the show routine the tray uses.
#include "platform/linux/gtk.window.hpp"

#include <map>

#include "core/assets/icons.hpp"
#include "core/config/app_config.hpp"
#include "platform/linux/wkg.webview.hpp"
#include "util/gobject_ptr.hpp"

namespace pellora::linux_app {

namespace {

// Weak entries: GTK clears the pointer when the window is destroyed.
std::map<std::string, GtkWindow*, std::less<>>& windows() {
  static std::map<std::string, GtkWindow*, std::less<>> table;
  return table;
}

// Closing hides: the tray brings the same window back. Its page lives on for a while after (see
// the poll's hand-over), so a window closed by mistake comes back as it was.
gboolean on_delete(GtkWidget* widget, GdkEvent*, gpointer) {
  gtk_widget_hide(widget);
  return TRUE;
}

void set_icon(GtkWindow* window) {
  const auto rgba = window_icon_rgba();
  // The pixbuf borrows the static bytes; nothing to free.
  const auto icon = glib::Ref<GdkPixbuf>::adopt(
      gdk_pixbuf_new_from_data(rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, kWindowIconSize,
                               kWindowIconSize, kWindowIconSize * 4, nullptr, nullptr));
  if (icon) gtk_window_set_icon(window, icon.get());
}

// The window registered under `label`, or null once it is gone: handles are never kept.
GtkWindow* find_window(std::string_view label) {
  auto it = windows().find(label);
  return it == windows().end() ? nullptr : it->second;
}

}  // namespace

std::string create_main_window(std::function<void(bool shown)> visibility) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return "the main window could not be created";
  GtkWindow* window = GTK_WINDOW(widget);
  const std::string label(config::kMainWindowLabel);
  windows()[label] = window;
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&windows()[label]));

  gtk_window_set_title(window, std::string(config::kMainWindowTitle).c_str());
  gtk_window_set_role(window, label.c_str());
  gtk_window_set_default_size(window, config::kWindowWidth, config::kWindowHeight);
  GdkGeometry hints{};
  hints.min_width = config::kWindowMinWidth;
  hints.min_height = config::kWindowMinHeight;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(window, TRUE);
  gtk_window_set_decorated(window, TRUE);
  gtk_window_set_focus_on_map(window, TRUE);
  set_icon(window);
  g_signal_connect(widget, "delete-event", G_CALLBACK(on_delete), nullptr);

  // Owned by the window, which both handlers below belong to.
  auto* heard = new std::function<void(bool)>(std::move(visibility));
  g_object_set_data_full(G_OBJECT(window), "pellora-visibility", heard,
                         [](gpointer p) { delete static_cast<std::function<void(bool)>*>(p); });
  const auto tell = +[](GtkWidget* w, gpointer data) {
    (*static_cast<std::function<void(bool)>*>(data))(gtk_widget_get_visible(w) != FALSE);
  };
  g_signal_connect_after(widget, "show", G_CALLBACK(tell), heard);
  g_signal_connect_after(widget, "hide", G_CALLBACK(tell), heard);
  return {};
}

void create_main_view(const AppContext& ctx, CommandRouter& router) {
  GtkWindow* window = find_window(config::kMainWindowLabel);
  if (!window || gtk_bin_get_child(GTK_BIN(window))) return;
  GtkWidget* view = create_web_view(ctx, router, {[] {
                                      if (GtkWindow* w = find_window(config::kMainWindowLabel)) {
                                        gtk_widget_destroy(GTK_WIDGET(w));
                                      }
                                    }});
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show(view);
}

void destroy_main_view() {
  GtkWindow* window = find_window(config::kMainWindowLabel);
  if (!window) return;
  if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(window))) gtk_widget_destroy(view);
}

void call_main_page(std::string_view name) {
  GtkWindow* window = find_window(config::kMainWindowLabel);
  if (!window) return;
  if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(window))) call_page_function(view, name);
}

void show_main_window() { present_main_window({}); }

void present_main_window(const std::string& activation_token) {
  GtkWindow* window = find_window(config::kMainWindowLabel);
  if (!window) return;
  // The token (an X11 startup id or a Wayland activation token) is what lets the window manager
  // hand the focus to a window raised for a click outside it.
  if (!activation_token.empty()) gtk_window_set_startup_id(window, activation_token.c_str());
  gtk_window_deiconify(window);
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_present(window);
}

void send_main_page_event(std::string_view name, const Json& detail) {
  GtkWindow* window = find_window(config::kMainWindowLabel);
  if (!window) return;
  if (GtkWidget* view = gtk_bin_get_child(GTK_BIN(window))) send_page_event(view, name, detail);
}

}  // namespace pellora::linux_app
