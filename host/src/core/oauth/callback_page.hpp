// The responses the loopback listener writes: the page that sends the user back, and a refusal.
#pragma once
#include <chrono>
#include <string>
#include <string_view>

namespace pellora::oauth {

inline constexpr std::string_view kCallbackPage =
    "<html><body style=\"font-family: -apple-system, sans-serif; padding: 40px; color: #333;\">"
    "Connected \xE2\x80\x94 you can close this tab and go back to Pellora.</body></html>";

// RFC 9110's IMF-fixdate, in English whatever the process locale says.
std::string http_date(std::chrono::system_clock::time_point when);

// The full 200 response; a HEAD request gets the same head without the body.
std::string callback_response(std::string_view method, std::chrono::system_clock::time_point now);

// Sent to a connection whose bytes are not an HTTP request before it is closed.
std::string bad_request_response(std::chrono::system_clock::time_point now);

}  // namespace pellora::oauth
