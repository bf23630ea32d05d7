// Percent-decoding that keeps what it cannot decode: "%" without two hex digits stays as it is,
// and "+" stays "+" (neither addresses nor redirect queries are form data).
#pragma once
#include <string>
#include <string_view>

namespace pellora::text {

// The value of one hexadecimal digit, either case; -1 for any other character.
int hex_digit_value(char c);

std::string percent_decode(std::string_view in);

}  // namespace pellora::text
