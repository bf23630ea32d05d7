// Windows by label, the main window's creation and the routines that show and hide it.
#pragma once
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/bridge/router.hpp"
#include "core/config/app_context.hpp"
#include "pellora/json.hpp"

namespace pellora::linux_app {

// Creates `main`, empty and hidden; `visibility` hears it shown and hidden. Returns an error text
// on failure.
std::string create_main_window(std::function<void(bool shown)> visibility);
// The web view in `main`, made afresh and loading the UI; and its end, with its engine processes.
void create_main_view(const AppContext& ctx, CommandRouter& router);
void destroy_main_view();
// Calls `globalThis[name]()` in the main window's page when it shows our own document.
void call_main_page(std::string_view name);

// Unminimise, show, focus; each step tried whatever the one before did.
void show_main_window();
// The same, passing on the desktop's activation token (empty when there is none).
void present_main_window(const std::string& activation_token);
// A CustomEvent on the main window's page; see send_page_event in wkg.webview.hpp.
void send_main_page_event(std::string_view name, const Json& detail);

}  // namespace pellora::linux_app
