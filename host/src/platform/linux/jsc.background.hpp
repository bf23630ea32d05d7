// The background JavaScript context: the UI's sync and poll code running inside the host, without
// a web view or its processes.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/bridge/router.hpp"

namespace pellora::linux_app {

// A JavaScriptCore virtual machine of its own with the few browser globals the UI's code leans on:
// window and self, console (to stderr), timers on the GLib main loop, queueMicrotask,
// performance.now(), event-target no-ops, and the page's message handler, so the bridge shim gives
// it `window.__PELLORA__` exactly as in the page. Made, used and destroyed on the main thread only;
// command work still goes to the router's workers, and their replies come back through the main
// loop as envelope text.
class BackgroundContext {
 public:
  // (name, source): the name is what errors and stack frames call the script.
  using Script = std::pair<std::string, std::string>;

  // Installs the globals, then evaluates `scripts` in order. A script that throws at top level (a
  // syntax error included) ends the start: nullptr, and `error` names the script, the line and the
  // exception. Calls go to `router` as trusted calls; it must outlive the context.
  static std::unique_ptr<BackgroundContext> start(CommandRouter& router,
                                                  const std::vector<Script>& scripts,
                                                  std::string& error);

  // Removes every timer, drops the replies still in flight (they arrive to nothing) and releases
  // the virtual machine. Safe from inside a command the context itself called: the release then
  // waits for the main loop's next turn, and the context does nothing more meanwhile.
  ~BackgroundContext();
  BackgroundContext(const BackgroundContext&) = delete;
  BackgroundContext& operator=(const BackgroundContext&) = delete;

  // Calls `globalThis[name]()`. True when it was a function and returned without throwing; what it
  // threw is logged.
  bool call_global(std::string_view name);

  struct State;

 private:
  explicit BackgroundContext(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace pellora::linux_app
