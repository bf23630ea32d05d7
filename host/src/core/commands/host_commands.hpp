// The host's own commands: credential store, HTTP bridge, OAuth loopback listener and its cancel.
#pragma once
#include <memory>

#include "core/bridge/router.hpp"
#include "pellora/executor.hpp"
#include "pellora/secrets.hpp"

namespace pellora {
std::unique_ptr<HostCommands> make_host_commands(Executor& executor, SecretStore& secrets);
}
