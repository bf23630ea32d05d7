// A plug-in: a named group of commands reached as "plugin:<name>|<command>".
#pragma once
#include <string>
#include <string_view>

#include "pellora/command.hpp"
#include "pellora/json.hpp"

namespace pellora {

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  // Runs once when the application is built, in registration order. Must not open files or sockets.
  virtual void init() {}
  // Handles one allowed command. Returns false when the plug-in has no such command; then the
  // caller answers "not found" and `reply` is left untouched.
  virtual bool handle(std::string_view command, const Json& args, const Reply& reply) = 0;
};

}  // namespace pellora
