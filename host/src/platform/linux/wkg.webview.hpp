// The WebKitGTK view that shows the UI: asset scheme, command bridge, navigation policy,
// automation.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <string_view>

#include "core/bridge/router.hpp"
#include "core/config/app_context.hpp"
#include "pellora/json.hpp"

namespace pellora::linux_app {

struct WebViewHooks {
  // WebDriver ended its session: the window goes with the view.
  std::function<void()> on_automation_close;
};

// Builds the view and starts loading the UI document. The view is floating (owned by its parent
// once added to the window).
GtkWidget* create_web_view(const AppContext& ctx, CommandRouter& router, WebViewHooks hooks);

// Dispatches `new CustomEvent(name, {detail})` on the page's window, only while the view shows our
// own document: the host's events are never handed to another page.
void send_page_event(GtkWidget* view, std::string_view name, const Json& detail);

// Calls `globalThis[name]()` on the page when it is a function, only while the view shows our own
// document.
void call_page_function(GtkWidget* view, std::string_view name);

}  // namespace pellora::linux_app
