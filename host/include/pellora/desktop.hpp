// The desktop session as the host sees it: the event loop and the main window with the UI's web
// view.
#pragma once
#include <chrono>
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
  // The main window, empty and not yet shown. `visibility` hears each time it is shown or hidden
  // (closing it hides it), on the main loop. Returns an error text on failure.
  virtual std::string create_main_window(std::function<void(bool shown)> visibility) = 0;
  // The page in the main window: a web view made afresh, loading the UI; calls from the page go to
  // `router`. Both must outlive the view.
  virtual void create_view(const AppContext& ctx, CommandRouter& router) = 0;
  // The view goes, and with it the engine's web and network processes; the window stays.
  virtual void destroy_view() = 0;
  // Calls the page's `globalThis[name]()` when the view shows our own document.
  virtual void call_page(std::string_view name) = 0;
  // The page's work without a page: the UI's background bundle in a JavaScript context of the
  // host's own, its calls going to `router`. Returns an error text when it cannot run.
  virtual std::string start_background(const AppContext& ctx, CommandRouter& router,
                                       bool sync_at_start) = 0;
  virtual void call_background(std::string_view name) = 0;
  virtual void stop_background() = 0;
  // Runs `fn` once on the main loop after `delay`.
  virtual void after(std::chrono::milliseconds delay, std::function<void()> fn) = 0;
  // Runs `fn` on the main loop at its next turn; safe from any thread. Work posted from one thread
  // runs in the order it was posted, and before a command reply posted after it, which `after`
  // does not promise: its timer may fall due a turn later than a reply posted behind it.
  virtual void post(std::function<void()> fn) = 0;
  // Unminimise, show, focus; each step tried whatever the one before did.
  virtual void show_main_window() = 0;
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
