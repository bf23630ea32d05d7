// Reading a response's head as libcurl hands it over, one line at a time.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::http {

// The fields of the head the host acts on. An interim 1xx head is forgotten when the next status
// line comes; of a field sent twice, the first counts (Content-Length: the last).
struct ResponseHead {
  long status = 0;
  bool done = false;
  std::optional<std::string> location;
  std::optional<std::string> content_type;
  std::optional<std::string> retry_after;
  std::optional<std::size_t> content_length;

  // Takes one line (status line, field or the blank line). True when the line ended a final head:
  // the caller then decides whether the body is read at all. Lines after that (trailers) are
  // ignored. May throw std::bad_alloc.
  bool read(std::string_view line);
};

}  // namespace pellora::http
