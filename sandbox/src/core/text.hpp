// Small text helpers the providers' routes share.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora::sandbox {

// ASCII lower case: the providers compare keywords and keys without regard to case.
std::string lower(std::string text);

// Without the spaces at either end; other white space stays, as the providers' lists keep it.
std::string trim_spaces(std::string_view text);

// The parts between separators, empty ones left out: "a,,b" gives {"a", "b"}.
std::vector<std::string> split(std::string_view text, char separator);
// As split, each part without the spaces at its ends: "a, b" gives {"a", "b"}.
std::vector<std::string> split_trimmed(std::string_view text, char separator);

// A whole number of one to six digits, as the providers' paging parameters take one; nullopt for
// anything else (a sign, a space, more digits), so no text can overflow it.
std::optional<int> whole_number(std::string_view text);

}  // namespace pellora::sandbox
