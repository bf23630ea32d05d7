// The one-shot loopback listener that receives the browser's OAuth redirect.
#pragma once
#include <chrono>
#include <cstdint>
#include <string_view>

#include "pellora/error.hpp"
#include "pellora/json.hpp"

namespace pellora::oauth {

inline constexpr std::chrono::milliseconds kCallbackTimeout{120'000};

// Blocking: listens on 127.0.0.1:port and [::1]:port (127.0.0.1 alone where the machine has no
// IPv6 loopback), answers the first request on either, closes both, and returns
// {"code": …, "state": …}. Run it on a blocking worker. Fails with oauth.timeout, oauth.cancelled,
// or oauth.listen when the port cannot be taken or the listener fails.
Result<Json> await_callback(std::uint16_t port,
                            std::chrono::milliseconds timeout = kCallbackTimeout);

// Ends a wait on `port` at once: it fails with "Sign-in cancelled" and the port is free again
// before this returns. True if a wait was called off; false if none was pending, or a request
// that had already arrived answered it. Thread-safe.
bool cancel_callback(std::uint16_t port);

// The query of a request target ("/callback?code=…&state=…") as {"code", "state"}.
Json parse_callback_target(std::string_view target);

}  // namespace pellora::oauth
