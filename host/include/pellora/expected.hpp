// expected<T, E> for the host: the standard library's where it has one, else the small fallback.
#pragma once
#include <version>

#if defined(__cpp_lib_expected)
#include <expected>

namespace pellora {
using std::expected;
using std::unexpected;
}  // namespace pellora
#else
#include "pellora/expected_fallback.hpp"

namespace pellora {
using fallback::expected;
using fallback::unexpected;
}  // namespace pellora
#endif
