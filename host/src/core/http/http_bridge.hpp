// The three HTTP bridge commands: one request step and one reply rule on libcurl.
#pragma once
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "pellora/error.hpp"
#include "pellora/json.hpp"

namespace pellora::http {

// Bounds on one exchange, so a service that never answers cannot hold a sync forever.
// The body cap keeps a runaway reply from exhausting memory; a longer body fails like one that
// cannot be read to its end.
struct Limits {
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds total{60'000};
  std::size_t max_body = std::size_t{64} * 1024 * 1024;
};

// Blocking: run them on a pool worker, never on the main loop. Failures are http.invalid_request
// (a URL or token that cannot be sent), http.unreachable, http.timeout, http.redirect,
// http.too_large, or the reply rule's.
Result<Json> get_json(const std::string& url, const std::optional<std::string>& bearer,
                      const Limits& limits = {});
Result<Json> post_json(const std::string& url, const std::optional<std::string>& bearer,
                       const Json& body, const Limits& limits = {});
Result<Json> post_form(const std::string& url, const std::optional<std::string>& bearer,
                       const std::map<std::string, std::string>& form, const Limits& limits = {});

// The reply rule: status and raw body bytes to a JSON value, or http.status for a blank body
// outside 2xx, or http.decode for a body that is not one JSON value.
Result<Json> apply_reply_rule(long status, std::string_view body);

// Compact JSON, members in ascending byte order of their keys, non-ASCII as UTF-8.
std::string serialize_json_body(const Json& body);
// application/x-www-form-urlencoded as the WHATWG URL Standard serialises it.
std::string encode_form(const std::map<std::string, std::string>& form);

}  // namespace pellora::http
