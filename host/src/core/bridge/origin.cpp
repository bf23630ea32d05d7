// The own-origin test: a prefix match on the start address, which ends in the origin's "/".
#include "core/bridge/origin.hpp"

#include "core/config/app_config.hpp"

namespace pellora {

bool is_own_origin(const AppContext& ctx, std::string_view uri) {
  return uri.starts_with(ctx.dev_server ? config::kDevServerUrl : config::kAppStartUrl);
}

}  // namespace pellora
