// UTF-8 checks and the replacing decoder used for text that arrives from the network.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace pellora::text {

// Every maximal ill-formed subsequence becomes one U+FFFD, as browsers decode.
std::string decode_utf8_lossy(std::string_view bytes);

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view bytes);

// Calls `on_code_point` with each character in order, and with U+FFFD for each maximal ill-formed
// subsequence (as decode_utf8_lossy replaces them); stops as soon as it returns false.
void for_each_code_point(std::string_view bytes,
                         const std::function<bool(std::uint32_t)>& on_code_point);

// Appends one code point (at most U+10FFFF, not a surrogate) as UTF-8.
void append_utf8(std::string& out, std::uint32_t cp);

}  // namespace pellora::text
