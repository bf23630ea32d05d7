// Cutting page input down to a length fit to be quoted back in an error text.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace pellora::text {

// Longer than any command name, database URL or service URL the UI uses.
inline constexpr std::size_t kMaxQuotedBytes = 256;

// `s` itself when it fits; otherwise its first `max_bytes` bytes, cut back to a whole UTF-8
// character, followed by "…". Error texts echo what the page sent, and a page can send megabytes.
std::string clip_quoted(std::string_view s, std::size_t max_bytes = kMaxQuotedBytes);

}  // namespace pellora::text
