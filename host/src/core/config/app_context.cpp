// Builds the application context from what the build fixed: UI location and assets.
#include "core/config/app_context.hpp"

#include <pthread.h>

#include <optional>

#include "core/config/app_config.hpp"

namespace pellora {

namespace {

std::expected<AppContext, std::string> build_app_context(std::span<const EmbeddedAsset> assets,
                                                         bool dev_server) {
  AppContext ctx;
  ctx.dev_server = dev_server;
  ctx.assets = assets;
  if (dev_server) {
    ctx.start_url = std::string(config::kDevServerUrl);
    return ctx;
  }
  if (!resolve_asset(assets, "/")) {
    return std::unexpected("the embedded UI has no index.html; build the UI before the host");
  }
  ctx.start_url = std::string(config::kAppStartUrl);
  return ctx;
}

}  // namespace

bool run_on_context_thread(const std::function<void()>& job, std::size_t stack) {
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) return false;
  pthread_t thread;
  const bool started = pthread_attr_setstacksize(&attr, stack) == 0 &&
                       pthread_create(
                           &thread, &attr,
                           [](void* p) -> void* {
                             pthread_setname_np(pthread_self(), "pellora-context");
                             (*static_cast<const std::function<void()>*>(p))();
                             return nullptr;
                           },
                           const_cast<std::function<void()>*>(&job)) == 0;
  pthread_attr_destroy(&attr);
  if (started) pthread_join(thread, nullptr);
  return started;
}

std::expected<AppContext, ContextError> create_app_context(std::span<const EmbeddedAsset> assets,
                                                           bool dev_server, std::size_t stack) {
  std::optional<std::expected<AppContext, std::string>> result;
  if (!run_on_context_thread([&] { result = build_app_context(assets, dev_server); }, stack)) {
    return std::unexpected(ContextError{true, "unable to create thread with 8MiB stack"});
  }
  if (!result || !*result) {
    return std::unexpected(
        ContextError{false, result ? result->error() : "the context thread ended early"});
  }
  return std::move(**result);
}

}  // namespace pellora
