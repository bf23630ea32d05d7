// The one call the service makes: a JSON POST to the authorisation server's token endpoint.
#pragma once
#include <chrono>
#include <cstddef>
#include <expected>
#include <string>

namespace pellora::token_exchange {

struct UpstreamReply {
  long status = 0;
  std::string body;
};

enum class UpstreamFailure {
  unreachable,  // no connection, or it broke before a full reply
  timed_out,
  too_large,  // a token reply is a few hundred bytes; megabytes are not one
};

struct UpstreamLimits {
  std::chrono::milliseconds connect;
  std::chrono::milliseconds total;
  std::size_t max_body = std::size_t{64} * 1024;
};

// Blocking. Redirects are not followed: a token endpoint that redirects is not answering.
std::expected<UpstreamReply, UpstreamFailure> post_json(const std::string& url,
                                                        const std::string& body,
                                                        const UpstreamLimits& limits);

}  // namespace pellora::token_exchange
