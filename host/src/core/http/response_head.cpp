// Reading a response's head as libcurl hands it over, one line at a time.
#include "core/http/response_head.hpp"

#include <algorithm>
#include <charconv>
#include <cstdlib>

namespace pellora::http {

namespace {

// Turns header lines into the few fields the caller acts on. ResponseHead::read carries its state
// from line to line: a status line starts a head afresh, field lines fill it, and a blank line
// ends it. Once a final head is done, later calls change nothing, so reading another response
// needs a new object.
bool iequals(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return (x | 0x20) == (y | 0x20); });
}

std::string_view trim_ows(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() &&
         (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) {
    s.remove_suffix(1);
  }
  return s;
}

// A Content-Length value; none when it is not a plain decimal that fits.
std::optional<std::size_t> parse_length(std::string_view value) {
  std::size_t length = 0;
  // For an unsigned target from_chars takes no sign or leading space and reports overflow, and the
  // end check refuses leftovers: "12, 12" stops at the comma and gives none.
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc() || end != value.data() + value.size() || value.empty()) {
    return std::nullopt;
  }
  return length;
}

void keep_first(std::optional<std::string>& field, std::string_view value) {
  if (!field) field = std::string(value);
}

}  // namespace

bool ResponseHead::read(std::string_view line) {
  if (done) return false;
  if (line.starts_with("HTTP/")) {
    const std::size_t space = line.find(' ');
    // "HTTP/1.1 404 Not Found" has its first space at 8, so the three characters from 9 give 404;
    // the copy supplies the terminator strtol needs.
    status = space == std::string_view::npos
                 ? 0
                 : std::strtol(std::string(line.substr(space + 1, 3)).c_str(), nullptr, 10);
    // Without these resets keep_first would hold an interim head's value against the final one.
    location.reset();
    content_type.reset();
    retry_after.reset();
    content_length.reset();
    return false;
  }
  if (trim_ows(line).empty()) {
    // The blank line after a 103 leaves done false, so the status line that follows is still read.
    done = status >= 200;
    return done;
  }
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim_ows(line.substr(colon + 1));
  if (iequals(name, "location")) {
    keep_first(location, value);
  } else if (iequals(name, "content-type")) {
    keep_first(content_type, value);
  } else if (iequals(name, "retry-after")) {
    keep_first(retry_after, value);
  } else if (iequals(name, "content-length")) {
    // A later value that does not parse clears an earlier length.
    content_length = parse_length(value);
  }
  return false;
}

}  // namespace pellora::http
