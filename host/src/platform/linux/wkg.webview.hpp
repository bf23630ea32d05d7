// The WebKitGTK view that shows the UI: asset scheme, command bridge, navigation policy,
// automation.
#pragma once
#include <gtk/gtk.h>

#include <functional>

#include "core/bridge/router.hpp"
#include "core/config/app_context.hpp"

namespace pellora::linux_app {

struct WebViewHooks {
  // WebDriver ended its session: the window goes with the view.
  std::function<void()> on_automation_close;
};

// Builds the view and starts loading the UI document. The view is floating (owned by its parent
// once added to the window).
GtkWidget* create_web_view(const AppContext& ctx, CommandRouter& router, WebViewHooks hooks);

}  // namespace pellora::linux_app
