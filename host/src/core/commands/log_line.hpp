// log_line: one line from the page on stderr, for failures a person may need to look up later.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "core/commands/args.hpp"
#include "pellora/error.hpp"

namespace pellora::log_line {

// One sync failure's words with the provider's own text beside them fit; a page cannot flood the
// terminal with more.
inline constexpr std::size_t kMaxTextBytes = 600;

struct Line {
  std::string level;
  std::string text;
};

// `level` is "info", "warn" or "error"; `text` any text.
Result<Line> decode(const args::Reader& r);

// "pellora: error: <text>": one line whatever the page sent. Control characters and line breaks
// become spaces, the query and fragment of any web address are cut (a sign-in's code or a token
// may ride there), and the text is clipped to a whole character within kMaxTextBytes.
std::string format(const Line& line);

}  // namespace pellora::log_line
