// Recognising the head of an HTTP request as its bytes arrive on the loopback listener.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace pellora::oauth {

inline constexpr std::size_t kMaxRequestHead = 64 * 1024;

struct RequestHead {
  enum class State { incomplete, complete, invalid };
  State state = State::incomplete;
  std::string method;
  std::string target;
};

// complete once the request line and the header lines have ended with an empty line; invalid as
// soon as the bytes cannot be the start of an HTTP/1.x request, or the head outgrows the limit.
RequestHead scan_request_head(std::string_view received);

}  // namespace pellora::oauth
