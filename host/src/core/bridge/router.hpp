// Routes every call from the page: plug-in commands through the permission check, the rest to the
// host's own commands.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "pellora/command.hpp"
#include "pellora/plugin.hpp"

namespace pellora {

// The host's seven own commands. Returns false for a name it does not know.
class HostCommands {
 public:
  virtual ~HostCommands() = default;
  virtual bool dispatch(std::string_view name, const Json& args, const Reply& reply) = 0;
};

class CommandRouter {
 public:
  void add_plugin(std::unique_ptr<Plugin> plugin);
  void set_host_commands(std::unique_ptr<HostCommands> commands);
  // Initialises the plug-ins in the order they were added.
  void init_plugins();

  // `trusted` says whether the call came from content the program serves itself; calls from any
  // other page are refused whole. Settles `reply` exactly once, now or later.
  void dispatch(const std::string& name, const Json& args, bool trusted, const Reply& reply);

 private:
  std::vector<std::unique_ptr<Plugin>> plugins_;
  std::unique_ptr<HostCommands> host_;
};

std::string not_found(std::string_view name);  // "Command <name> not found"

}  // namespace pellora
