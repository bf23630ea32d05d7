// Which page addresses belong to content the program serves itself.
#pragma once
#include <string_view>

#include "core/config/app_context.hpp"

namespace pellora {

// The embedded document's origin, or the dev server's in development builds; a page anywhere else
// gets nothing from the bridge and may not be navigated to.
bool is_own_origin(const AppContext& ctx, std::string_view uri);

}  // namespace pellora
