// log_line: the decoder and the one-line form of what the page asks to log.
#include "core/commands/log_line.hpp"

#include <cstdint>
#include <utility>

#include "core/text/clip.hpp"
#include "core/text/utf8.hpp"

namespace pellora::log_line {

namespace {

bool starts_with_at(std::string_view s, std::size_t at, std::string_view prefix) {
  return s.substr(at, prefix.size()) == prefix;
}

// Cuts what follows '?' or '#' inside each http(s) address, up to the next white space.
std::string without_queries(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  bool in_address = false, cutting = false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ' ') {
      in_address = cutting = false;
    } else if (!in_address &&
               (starts_with_at(s, i, "http://") || starts_with_at(s, i, "https://"))) {
      in_address = true;
    } else if (in_address && !cutting && (c == '?' || c == '#')) {
      cutting = true;
      out += "?…";
    }
    if (!cutting) out += c;
  }
  return out;
}

}  // namespace

Result<Line> decode(const args::Reader& r) {
  auto level = r.text("level");
  if (!level) return unexpected<Error>(std::move(level.error()));
  if (*level != "info" && *level != "warn" && *level != "error") {
    return unexpected(args::rejection("log_line", "level",
                                      "invalid value: " + args::describe_unexpected(Json(*level)) +
                                          ", expected `info`, `warn` or `error`"));
  }
  auto text = r.text("text");
  if (!text) return unexpected<Error>(std::move(text.error()));
  return Line{std::move(*level), std::move(*text)};
}

std::string format(const Line& line) {
  // Well-formed first, so that every break and control character is seen as one.
  std::string single;
  text::for_each_code_point(text::decode_utf8_lossy(line.text), [&single](std::uint32_t cp) {
    const bool control = cp < 0x20 || (cp >= 0x7f && cp < 0xa0) || cp == 0x2028 || cp == 0x2029;
    if (control) {
      if (!single.empty() && single.back() != ' ') single += ' ';
    } else {
      text::append_utf8(single, cp);
    }
    return true;
  });
  while (!single.empty() && single.back() == ' ') single.pop_back();
  return "pellora: " + line.level + ": " +
         text::clip_quoted(without_queries(single), kMaxTextBytes);
}

}  // namespace pellora::log_line
