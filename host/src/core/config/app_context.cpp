// Builds the application context from what the build fixed: identity, UI location, assets, scope.
#include "core/config/app_context.hpp"

#include <pthread.h>

#include <optional>

#include "core/bridge/acl.hpp"
#include "core/config/app_config.hpp"

namespace pellora {

std::expected<AppContext, std::string> build_app_context(std::span<const EmbeddedAsset> assets,
                                                         bool dev_server) {
  AppContext ctx;
  ctx.product_name = config::kProductName;
  ctx.version = config::kVersion;
  ctx.identifier = config::kIdentifier;
  ctx.dev_server = dev_server;
  ctx.assets = assets;
  ctx.open_url_patterns = open_url_patterns();
  if (dev_server) {
    ctx.start_url = std::string(config::kDevServerUrl);
    return ctx;
  }
  if (!resolve_asset(assets, "/") ) {
    return std::unexpected("the embedded UI has no index.html; build the UI before the host");
  }
  ctx.start_url = std::string(config::kAppStartUrl);
  return ctx;
}

std::expected<AppContext, ContextError> create_app_context(std::span<const EmbeddedAsset> assets,
                                                           bool dev_server, std::size_t stack) {
  struct Job {
    std::span<const EmbeddedAsset> assets;
    bool dev_server;
    std::optional<std::expected<AppContext, std::string>> result;
  } job{assets, dev_server, std::nullopt};

  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) {
    return std::unexpected(ContextError{true, "unable to create thread with 8MiB stack"});
  }
  pthread_t thread;
  const bool started =
      pthread_attr_setstacksize(&attr, stack) == 0 &&
      pthread_create(
          &thread, &attr,
          [](void* p) -> void* {
            auto* j = static_cast<Job*>(p);
            pthread_setname_np(pthread_self(), "pellora-context");
            j->result = build_app_context(j->assets, j->dev_server);
            return nullptr;
          },
          &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) return std::unexpected(ContextError{true, "unable to create thread with 8MiB stack"});
  pthread_join(thread, nullptr);
  if (!job.result || !*job.result) {
    return std::unexpected(
        ContextError{false, job.result ? job.result->error() : "the context thread ended early"});
  }
  return std::move(**job.result);
}

}  // namespace pellora
