// Decoding one call from the page: its nesting is bounded on the raw text before any tree exists.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

#include "pellora/error.hpp"
#include "pellora/json.hpp"

namespace pellora::bridge {

// The same bound the strict reader puts on replies from the network. The UI's deepest argument
// (a request body) nests a handful of levels.
inline constexpr std::size_t kMaxMessageDepth = 128;

struct Message {
  std::string cmd;
  Json args;  // an object when the page sent none or null
};

// Copying, comparing and printing a JSON tree recurse once per level, so a message nested tens of
// thousands deep overflows the stack in whatever touches it first. The text is measured before it
// is parsed, and a message deeper than the bound is refused whole. A refusal is message.malformed.
Result<Message> decode_message(std::string_view text);

// The deepest nesting of arrays and objects in a JSON text, counted without recursion and without
// parsing; brackets inside strings do not count. Stops counting once past `limit`.
std::size_t nesting_depth(std::string_view text, std::size_t limit);

}  // namespace pellora::bridge
