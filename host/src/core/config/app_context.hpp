// The read-only application context, and its creation on a dedicated 8 MiB-stack thread.
#pragma once
#include <cstddef>
#include <expected>
#include <functional>
#include <span>
#include <string>

#include "core/assets/assets.hpp"

namespace pellora {

struct AppContext {
  std::string start_url;  // the embedded document, or the dev server in development builds
  bool dev_server = false;
  std::span<const EmbeddedAsset> assets;
};

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

// Creates the context on a named thread with an 8 MiB stack and joins it at once. The error is
// "unable to create thread with 8MiB stack" when the thread cannot start, else the reason the
// context could not be built.
struct ContextError {
  bool thread_failed = false;
  std::string message;
};
std::expected<AppContext, ContextError> create_app_context(std::span<const EmbeddedAsset> assets,
                                                           bool dev_server,
                                                           std::size_t stack = kContextThreadStack);

// Runs `job` on a new thread named "pellora-context" with a `stack`-byte stack and waits for it;
// false when the system refuses the thread.
bool run_on_context_thread(const std::function<void()>& job, std::size_t stack);

}  // namespace pellora
