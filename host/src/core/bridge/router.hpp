// The command table and the dispatcher in front of it: one entry per command, with its thread, its
// decoder and handler, and whether the page may call it.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/serial_queue.hpp"
#include "pellora/command.hpp"
#include "pellora/executor.hpp"
#include "pellora/plugin.hpp"

namespace pellora {

class CommandRouter {
 public:
  // The table starts with the framework's commands the page is granted that no handler here
  // provides; `executor` runs the work of the pool, credential and blocking entries, `network`
  // that of the network entries. With one executor, it runs both.
  explicit CommandRouter(Executor& executor);
  CommandRouter(Executor& executor, Executor& network);

  // A second entry with a handler under one name is a build mistake and throws std::logic_error;
  // an entry with a handler replaces one without.
  void add(Command command);
  void add(std::vector<Command> commands);
  // Files the plug-in's entries under "plugin:<name>|<command>" and keeps the plug-in.
  void add_plugin(std::unique_ptr<Plugin> plugin);
  // Initialises the plug-ins in the order they were added.
  void init_plugins();

  // Whether the table holds an entry for `name` that the program's own page may call (it may still
  // be one this host does not provide, answered "not found").
  bool page_may_call(std::string_view name) const;

  // `trusted` says whether the call came from content the program serves itself; calls from any
  // other page are refused whole. Settles `reply` exactly once, now or later. Runs on the main
  // loop and never waits there: arguments are decoded here, before any work is scheduled, and the
  // work goes to the entry's thread.
  void dispatch(const std::string& name, const Json& args, bool trusted, const Reply& reply);

 private:
  const Command* find(std::string_view name) const;

  Executor& executor_;
  Executor& network_;
  SerialQueue credentials_;
  std::map<std::string, Command, std::less<>> table_;
  std::vector<std::unique_ptr<Plugin>> plugins_;
};

Error not_found(std::string_view name);  // "Command <name> not found"

}  // namespace pellora
