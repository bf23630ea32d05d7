// The HTTP bridge commands: one request step on libcurl, and the rules that read its answer.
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

// The most answer bytes any call takes: far above what a page of mentions or a token answer
// holds, and low enough that a runaway answer cannot crowd out the page's memory.
inline constexpr std::size_t kMaxBodyCeiling = std::size_t{16} * 1024 * 1024;

// Bounds on one exchange, so a service that never answers cannot hold a sync forever.
// The body cap keeps a runaway reply from exhausting memory: reading stops as soon as it is
// passed, or at the head when the announced length already passes it.
struct Limits {
  std::chrono::milliseconds connect{15'000};
  std::chrono::milliseconds total{60'000};
  std::size_t max_body = kMaxBodyCeiling;
};

// Blocking: run them on a network worker, never on the main loop. Failures are
// http.invalid_request (a URL or token that cannot be sent), http.unreachable, http.timeout,
// http.redirect, http.too_large, or the reply rule's.
Result<Json> get_json(const std::string& url, const std::optional<std::string>& bearer,
                      const Limits& limits = {});
Result<Json> post_json(const std::string& url, const std::optional<std::string>& bearer,
                       const Json& body, const Limits& limits = {});
Result<Json> post_form(const std::string& url, const std::optional<std::string>& bearer,
                       const std::map<std::string, std::string>& form, const Limits& limits = {});

// One exchange whose answer comes back whole, whatever its status.
struct Request {
  enum class Method { get, post };
  Method method = Method::get;
  std::string url;
  std::optional<std::string> bearer;
  // At most one of the two; a POST with neither sends an empty body and no Content-Type.
  std::optional<Json> json;
  std::optional<std::map<std::string, std::string>> form;
};

struct Answer {
  long status = 0;
  // The final answer's Retry-After, as sent; a redirect's is not the service's word on waiting.
  std::optional<std::string> retry_after;
  Json body;

  // {"status": …, "headers": {"retry-after"?: …}, "body": …}
  Json to_json() const;
};

// Fails as the three commands do before an answer has arrived (and with http.decode for a 2xx
// body that is not JSON); any final status is an answer.
Result<Answer> request(const Request& request, const Limits& limits = {});

// The reply rule: status and raw body bytes to a JSON value, or http.status for a blank body
// outside 2xx, or http.decode for a body that is not one JSON value.
Result<Json> apply_reply_rule(long status, std::string_view body);

// The answer rule of `request`: a blank body is null whatever the status; a body that is not JSON
// is null outside 2xx (the status says enough) and http.decode within it.
Result<Answer> apply_answer_rule(long status, std::optional<std::string> retry_after,
                                 std::string_view body);

// "over 16 MB", "over 512 KB": a body cap as a person reads it.
std::string size_limit_text(std::size_t bytes);

// Compact JSON, members in ascending byte order of their keys, non-ASCII as UTF-8.
std::string serialize_json_body(const Json& body);
// application/x-www-form-urlencoded as the WHATWG URL Standard serialises it.
std::string encode_form(const std::map<std::string, std::string>& form);

}  // namespace pellora::http
