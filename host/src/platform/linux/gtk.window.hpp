// Windows by label, the main window's creation and the routines that show and hide it.
#pragma once
#include <gtk/gtk.h>

#include <string>
#include <string_view>

#include "core/bridge/router.hpp"
#include "core/config/app_context.hpp"
#include "pellora/json.hpp"

namespace pellora::linux_app {

// Creates `main` with its web view; it is shown at once. Returns an error text on failure.
std::string create_main_window(const AppContext& ctx, CommandRouter& router, bool shown);

// Unminimise, show, focus; each step tried whatever the one before did.
void show_main_window();
void focus_main_window();
// The same, passing on the desktop's activation token (empty when there is none).
void present_main_window(const std::string& activation_token);
// A CustomEvent on the main window's page; see send_page_event in wkg.webview.hpp.
void send_main_page_event(std::string_view name, const Json& detail);

}  // namespace pellora::linux_app
