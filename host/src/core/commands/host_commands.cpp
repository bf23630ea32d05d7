// Placeholder dispatcher: every name is unknown until the commands land.
#include "core/commands/host_commands.hpp"

namespace pellora {

namespace {
class Commands final : public HostCommands {
 public:
  bool dispatch(std::string_view, const Json&, const Reply&) override { return false; }
};
}  // namespace

std::unique_ptr<HostCommands> make_host_commands(Executor&, SecretStore&) {
  return std::make_unique<Commands>();
}

}  // namespace pellora
