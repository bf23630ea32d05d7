// The desktop session as the host sees it: the event loop and the main window with the UI's web
// view.
#pragma once
#include <functional>
#include <string>
#include <string_view>

#include "pellora/json.hpp"

namespace pellora {

struct AppContext;
class CommandRouter;

class Desktop {
 public:
  virtual ~Desktop() = default;
  // Connects to the display and names the program for the desktop; the reason when it cannot.
  virtual std::string open_display(int& argc, char**& argv) = 0;
  // Makes this process the one Pellora of the user's session. False when another already runs:
  // that one has been asked to bring its window forward (with the token this start was launched
  // with) and this one should end. Later starts reach `activated` on the main loop with theirs.
  virtual bool claim_single_instance(std::function<void(const std::string& token)> activated) = 0;
  // The main window and its web view, shown at once unless `shown` is false (a start at login,
  // which lives in the tray until asked for); the page loads either way. Calls from the page go
  // to `router`. Both must outlive the window. Returns an error text on failure.
  virtual std::string create_main_window(const AppContext& ctx, CommandRouter& router,
                                         bool shown) = 0;
  // Unminimise, show, focus; each step tried whatever the one before did.
  virtual void show_main_window() = 0;
  virtual void focus_main_window() = 0;
  // Unminimise, show and focus for a user's action elsewhere on the desktop (a click on a
  // notification): `activation_token` is the token the desktop handed over with it, or empty.
  virtual void present_main_window(const std::string& activation_token) = 0;
  // Dispatches a CustomEvent named `name` with `detail` on the main window's page; dropped when
  // the window is gone or shows anything but our own document.
  virtual void send_page_event(std::string_view name, const Json& detail) = 0;
  // Runs the event loop until quit(); `ready` runs once on the loop before anything else.
  virtual void run(std::function<void()> ready) = 0;
  virtual void quit() = 0;
};

}  // namespace pellora
