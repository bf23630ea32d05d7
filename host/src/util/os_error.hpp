// An errno value as the system describes it, followed by " (os error N)".
#pragma once
#include <string.h>

#include <string>

namespace pellora::util {

namespace detail {
// glibc offers the GNU strerror_r (returns the text) or the XSI one (fills the buffer); take
// whichever the headers declare.
inline const char* strerror_text(int result, const char* buffer) {
  return result == 0 ? buffer : "Unknown error";
}
inline const char* strerror_text(const char* result, const char*) { return result; }
}  // namespace detail

inline std::string os_error_text(int error) {
  char buffer[256] = {};
  const char* text = detail::strerror_text(strerror_r(error, buffer, sizeof buffer), buffer);
  return std::string(text) + " (os error " + std::to_string(error) + ")";
}

}  // namespace pellora::util
