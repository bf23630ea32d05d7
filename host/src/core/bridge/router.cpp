// The dispatcher: the permission check, one decoding step for every command, then its thread.
#include "core/bridge/router.hpp"

#include <exception>
#include <stdexcept>
#include <utility>

#include "core/bridge/acl.hpp"
#include "core/text/clip.hpp"

namespace pellora {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

// Whatever a handler throws still settles its call.
Outcome guarded(Call& call) {
  try {
    return call();
  } catch (const std::exception& e) {
    return failure(ErrorCode::internal, e.what());
  } catch (...) {
    return failure(ErrorCode::internal, "command task ended abnormally");
  }
}

// Executor tasks are copyable functions, a bound call is not; the task shares it. The reply
// travels with the task, so a task dropped unrun still settles its call.
std::function<void()> task(Call call, const Reply& reply) {
  return [call = std::make_shared<Call>(std::move(call)), reply] { reply(guarded(*call)); };
}

}  // namespace

Error not_found(std::string_view name) {
  return {ErrorCode::command_not_found, "Command " + text::clip_quoted(name) + " not found"};
}

CommandRouter::CommandRouter(Executor& executor) : CommandRouter(executor, executor) {}

CommandRouter::CommandRouter(Executor& executor, Executor& network)
    : executor_(executor), network_(network), credentials_(executor) {
  add(granted_elsewhere());
}

void CommandRouter::add(Command command) {
  const auto [at, added] = table_.try_emplace(command.name, command);
  if (added) return;
  if (at->second.bind && command.bind) {
    throw std::logic_error("command " + command.name + " is in the table twice");
  }
  if (command.bind) at->second = std::move(command);
}

void CommandRouter::add(std::vector<Command> commands) {
  for (auto& c : commands) add(std::move(c));
}

void CommandRouter::add_plugin(std::unique_ptr<Plugin> plugin) {
  for (auto& c : plugin->commands()) {
    c.name = plugin_command_name(plugin->name(), c.name);
    add(std::move(c));
  }
  plugins_.push_back(std::move(plugin));
}

void CommandRouter::init_plugins() {
  for (auto& p : plugins_) p->init();
}

const Command* CommandRouter::find(std::string_view name) const {
  const auto it = table_.find(name);
  return it == table_.end() ? nullptr : &it->second;
}

bool CommandRouter::page_may_call(std::string_view name) const {
  const Command* command = find(name);
  return command && command->page_may_call;
}

void CommandRouter::dispatch(const std::string& name, const Json& args, bool trusted,
                             const Reply& reply) {
  // Exceptions never cross the bridge: whatever is thrown here becomes the call's error.
  try {
    if (!trusted) return reply.fail(acl_refusal(name));
    const Command* command = find(name);
    // A plug-in command the table does not hold is outside the permission set; any other unknown
    // name is simply not there.
    if (!command) {
      return reply.fail(name.starts_with(kPluginPrefix) ? acl_refusal(name) : not_found(name));
    }
    if (!command->page_may_call) return reply.fail(acl_refusal(name));
    if (!command->bind) return reply.fail(not_found(name));
    // Decoding happens here for every command, on the main loop: it is bounded by the message the
    // main loop has already parsed, a refused call is answered without waiting behind other work
    // (an unlock prompt on the credential queue), and the worker receives owned, typed arguments
    // rather than a copy of the whole tree.
    auto call = command->bind(args);
    if (!call) return reply.fail(std::move(call.error()));
    switch (command->runs) {
      case Runs::main_loop:
        return reply(guarded(*call));
      case Runs::pool:
        return executor_.spawn(task(std::move(*call), reply));
      case Runs::network:
        return network_.spawn(task(std::move(*call), reply));
      case Runs::credentials:
        return credentials_.push(task(std::move(*call), reply));
      case Runs::blocking:
        return executor_.spawn_blocking(task(std::move(*call), reply));
    }
    reply.fail({ErrorCode::internal, "command " + text::clip_quoted(name) + " names no thread"});
  } catch (const std::exception& e) {
    reply.fail({ErrorCode::internal, e.what()});
  }
}

}  // namespace pellora
