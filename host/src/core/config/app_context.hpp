// The read-only application context, and its creation on a dedicated 8 MiB-stack thread.
#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "core/assets/assets.hpp"

namespace pellora {

struct AppContext {
  std::string_view product_name;
  std::string_view version;
  std::string_view identifier;
  std::string start_url;  // the embedded document, or the dev server in development builds
  bool dev_server = false;
  std::span<const EmbeddedAsset> assets;
  std::span<const std::string_view> open_url_patterns;
};

inline constexpr std::size_t kContextThreadStack = 8 * 1024 * 1024;

std::expected<AppContext, std::string> build_app_context(std::span<const EmbeddedAsset> assets,
                                                         bool dev_server);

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

}  // namespace pellora
