// Joining text for messages and log lines.
#pragma once
#include <initializer_list>
#include <string>
#include <string_view>

namespace pellora::token_exchange {

// The pieces as one string, built in one allocation. Chains of std::string operator+ draw false
// -Wrestrict warnings from GCC 12 at -O3 once inlined; appending to one string does not.
inline std::string concat(std::initializer_list<std::string_view> pieces) {
  std::size_t size = 0;
  for (const auto piece : pieces) size += piece.size();
  std::string out;
  out.reserve(size);
  for (const auto piece : pieces) out.append(piece);
  return out;
}

}  // namespace pellora::token_exchange
