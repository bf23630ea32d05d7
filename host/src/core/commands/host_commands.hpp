// The host's own commands: credential store, HTTP bridge, OAuth loopback listener and its cancel,
// and a line on stderr.
#pragma once
#include <vector>

#include "pellora/command.hpp"
#include "pellora/secrets.hpp"

namespace pellora {
// Their command table entries. `secrets` must outlive every call in flight.
std::vector<Command> host_commands(SecretStore& secrets);
}  // namespace pellora
