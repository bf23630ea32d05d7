// Call routing and the permission check in front of the plug-ins.
#include "core/bridge/router.hpp"

#include <exception>

#include "core/bridge/acl.hpp"
#include "core/text/clip.hpp"

namespace pellora {

std::string not_found(std::string_view name) {
  return "Command " + text::clip_quoted(name) + " not found";
}

void CommandRouter::add_plugin(std::unique_ptr<Plugin> plugin) {
  plugins_.push_back(std::move(plugin));
}

void CommandRouter::set_host_commands(std::unique_ptr<HostCommands> commands) {
  host_ = std::move(commands);
}

void CommandRouter::init_plugins() {
  for (auto& p : plugins_) p->init();
}

void CommandRouter::dispatch(const std::string& name, const Json& args, bool trusted,
                             const Reply& reply) {
  // Exceptions never cross the bridge: whatever a handler throws becomes the call's error text.
  try {
    if (!trusted) {
      reply.fail(acl_refusal(name));
      return;
    }
    if (const auto parts = split_plugin_command(name)) {
      if (!plugin_command_allowed(name)) {
        reply.fail(acl_refusal(name));
        return;
      }
      for (auto& p : plugins_) {
        if (p->name() == parts->plugin) {
          if (!p->handle(parts->command, args, reply)) reply.fail(not_found(name));
          return;
        }
      }
      reply.fail(not_found(name));
      return;
    }
    if (name.starts_with("plugin:")) {
      reply.fail(acl_refusal(name));
      return;
    }
    if (!host_ || !host_->dispatch(name, args, reply)) reply.fail(not_found(name));
  } catch (const std::exception& e) {
    reply.fail(e.what());
  }
}

}  // namespace pellora
