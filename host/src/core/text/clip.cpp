// Clipping echoed input at a character boundary.
#include "core/text/clip.hpp"

namespace pellora::text {

std::string clip_quoted(std::string_view s, std::size_t max_bytes) {
  if (s.size() <= max_bytes) return std::string(s);
  std::size_t end = max_bytes;
  // Back off continuation bytes so no character is split in two.
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xc0) == 0x80) --end;
  return std::string(s.substr(0, end)) + "…";
}

}  // namespace pellora::text
