// A plug-in: a named group of commands the page reaches as "plugin:<name>|<command>".
#pragma once
#include <string_view>
#include <vector>

#include "pellora/command.hpp"

namespace pellora {

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Runs once when the application is built, in registration order. Must not open files or sockets.
  virtual void init() {}
  // The plug-in's entries for the command table, each named by its command alone ("load"); the
  // table files them under "plugin:<name>|". Called once, when the plug-in is added. The handlers
  // may outlive the plug-in, so they share what they need rather than point into it.
  virtual std::vector<Command> commands() = 0;
};

}  // namespace pellora
