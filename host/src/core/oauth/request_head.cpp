// A small, strict reader for HTTP/1.x request heads; anything else is refused early.
#include "core/oauth/request_head.hpp"

#include <algorithm>

namespace pellora::oauth {
namespace {

using State = RequestHead::State;

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_target_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte != 0x7F;
}

// Checks the request line, or as much of it as has arrived. Fills method and target when whole.
bool check_request_line(std::string_view line, bool whole, RequestHead& head) {
  std::size_t i = 0;
  while (i < line.size() && is_token_char(line[i])) ++i;
  if (i == line.size()) return !whole;
  if (i == 0 || line[i] != ' ') return false;
  const std::size_t target_begin = ++i;
  while (i < line.size() && is_target_char(line[i])) ++i;
  if (i == line.size()) return !whole;
  if (i == target_begin || line[i] != ' ') return false;
  const std::size_t target_end = i++;

  constexpr std::string_view kVersion = "HTTP/1.x";
  const std::string_view version = line.substr(i);
  if (version.size() > kVersion.size()) return false;
  for (std::size_t k = 0; k < version.size(); ++k) {
    if (kVersion[k] == 'x' ? !(version[k] >= '0' && version[k] <= '9')
                           : version[k] != kVersion[k]) {
      return false;
    }
  }
  if (!whole) return true;
  if (version.size() != kVersion.size()) return false;
  head.method = std::string(line.substr(0, target_begin - 1));
  head.target = std::string(line.substr(target_begin, target_end - target_begin));
  return true;
}

bool is_header_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  return std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(colon),
                     is_token_char);
}

std::string_view without_cr(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

RequestHead scan_request_head(std::string_view received) {
  RequestHead head;
  // Line breaks before the request line are tolerated, as HTTP/1.1 asks of servers.
  while (received.starts_with("\r\n") || received.starts_with("\n")) {
    received.remove_prefix(received[0] == '\r' ? 2 : 1);
  }
  const std::size_t first_end = received.find('\n');
  if (first_end == std::string_view::npos) {
    const bool plausible =
        received.size() <= kMaxRequestHead && check_request_line(without_cr(received), false, head);
    head.state = plausible ? State::incomplete : State::invalid;
    return head;
  }
  if (!check_request_line(without_cr(received.substr(0, first_end)), true, head)) {
    head.state = State::invalid;
    return head;
  }
  for (std::size_t begin = first_end + 1;;) {
    const std::size_t end = received.find('\n', begin);
    if (end == std::string_view::npos) {
      head.state = received.size() <= kMaxRequestHead ? State::incomplete : State::invalid;
      return head;
    }
    const std::string_view line = without_cr(received.substr(begin, end - begin));
    if (line.empty()) {
      head.state = end + 1 <= kMaxRequestHead ? State::complete : State::invalid;
      return head;
    }
    if (!is_header_line(line)) {
      head.state = State::invalid;
      return head;
    }
    begin = end + 1;
  }
}

}  // namespace pellora::oauth
