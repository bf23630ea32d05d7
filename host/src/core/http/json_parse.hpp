// A strict JSON reader whose failures read "<message> at line L column C".
#pragma once
#include <cstddef>
#include <string_view>

#include "pellora/error.hpp"
#include "pellora/json.hpp"

namespace pellora::http {

inline constexpr std::size_t kMaxJsonDepth = 128;

// The whole text must be one JSON value with only JSON white space around it. Lines count from
// 1; columns count bytes of that line. Nesting deeper than max_depth is refused. A syntax error is
// http.decode; running out of memory is internal.
Result<Json> parse_json_text(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

}  // namespace pellora::http
