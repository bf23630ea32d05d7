// SHA-384 digests, for the migration checksums.
#pragma once
#include <string>
#include <string_view>

namespace pellora {
// The 48 raw digest bytes.
std::string sha384(std::string_view data);
}  // namespace pellora
