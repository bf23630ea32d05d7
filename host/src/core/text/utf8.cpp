// The UTF-8 decoder of the WHATWG Encoding Standard, with and without replacement.
#include "core/text/utf8.hpp"

#include <cstdint>

namespace pellora::text {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Walks the bytes with the standard's state machine; on_char and on_error decide whether to go on.
template <typename OnChar, typename OnError>
bool walk_utf8(std::string_view bytes, OnChar on_char, OnError on_error) {
  int needed = 0;
  int seen = 0;
  std::uint8_t lower = 0x80;
  std::uint8_t upper = 0xBF;
  std::size_t start = 0;  // first byte of the sequence being read
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    const auto byte = static_cast<std::uint8_t>(bytes[i]);
    if (needed == 0) {
      start = i;
      if (byte <= 0x7F) {
        if (!on_char(start, i + 1)) return false;
      } else if (byte >= 0xC2 && byte <= 0xDF) {
        needed = 1;
      } else if (byte >= 0xE0 && byte <= 0xEF) {
        if (byte == 0xE0) lower = 0xA0;
        if (byte == 0xED) upper = 0x9F;
        needed = 2;
      } else if (byte >= 0xF0 && byte <= 0xF4) {
        if (byte == 0xF0) lower = 0x90;
        if (byte == 0xF4) upper = 0x8F;
        needed = 3;
      } else if (!on_error()) {
        return false;
      }
      continue;
    }
    if (byte < lower || byte > upper) {
      needed = seen = 0;
      lower = 0x80;
      upper = 0xBF;
      if (!on_error()) return false;
      --i;  // the offending byte starts afresh
      continue;
    }
    lower = 0x80;
    upper = 0xBF;
    if (++seen == needed) {
      if (!on_char(start, i + 1)) return false;
      needed = seen = 0;
    }
  }
  return needed == 0 || on_error();
}

// The code point of one well-formed sequence.
std::uint32_t decode_sequence(std::string_view seq) {
  const auto lead = static_cast<std::uint8_t>(seq[0]);
  if (seq.size() == 1) return lead;
  std::uint32_t cp = lead & (0x7Fu >> seq.size());
  for (std::size_t k = 1; k < seq.size(); ++k) {
    cp = (cp << 6) | (static_cast<std::uint8_t>(seq[k]) & 0x3Fu);
  }
  return cp;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  walk_utf8(
      bytes,
      [&](std::size_t from, std::size_t to) {
        out.append(bytes.substr(from, to - from));
        return true;
      },
      [&] {
        out.append(kReplacement);
        return true;
      });
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  return walk_utf8(
      bytes, [](std::size_t, std::size_t) { return true; }, [] { return false; });
}

void for_each_code_point(std::string_view bytes,
                         const std::function<bool(std::uint32_t)>& on_code_point) {
  walk_utf8(
      bytes,
      [&](std::size_t from, std::size_t to) {
        return on_code_point(decode_sequence(bytes.substr(from, to - from)));
      },
      [&] { return on_code_point(0xFFFD); });
}

void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace pellora::text
