// Placeholder until the listener lands.
#include "core/oauth/oauth_callback.hpp"

namespace pellora::oauth {
CommandResult await_callback(std::uint16_t, std::chrono::milliseconds) {
  return CommandResult::failure("not implemented");
}
}  // namespace pellora::oauth
