// The one JSON type used across the host.
#pragma once
#include <nlohmann/json.hpp>

namespace pellora {
using Json = nlohmann::json;
}
