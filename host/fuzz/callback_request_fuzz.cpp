// Fuzzes what the loopback listener reads from a browser: the request head and the query.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/oauth/oauth_callback.hpp"
#include "core/oauth/request_head.hpp"
#include "core/text/utf8.hpp"
#include "fuzz_check.hpp"

using pellora::fuzz::fail;

namespace {

using pellora::oauth::RequestHead;
using State = RequestHead::State;

void check_query(std::string_view target) {
  const pellora::Json result = pellora::oauth::parse_callback_target(target);
  if (!result.is_object() || result.size() != 2) fail("result is not {code, state}");
  for (const char* member : {"code", "state"}) {
    const pellora::Json& value = result.at(member);
    if (value.is_null()) continue;
    if (!value.is_string()) fail("member is neither null nor a string");
    const auto& text = value.get_ref<const std::string&>();
    if (!pellora::text::is_valid_utf8(text)) fail("member is not UTF-8");
    // Without a "%" nothing is decoded, so the value stands in the target as it is.
    if (target.find('%') == std::string_view::npos && target.find(text) == std::string_view::npos) {
      fail("undecoded value not found in the target");
    }
  }
  if (target.find('?') == std::string_view::npos &&
      !(result["code"].is_null() && result["state"].is_null())) {
    fail("a target without a query gave a value");
  }
}

// The listener reads a connection in pieces, so a head must read the same however it is cut:
// a prefix of a complete head is never refused, and once complete or refused, more bytes do not
// change the verdict.
void check_head(std::string_view bytes) {
  const RequestHead whole = pellora::oauth::scan_request_head(bytes);
  if (whole.state == State::complete) {
    if (whole.method.empty() || whole.target.empty()) fail("complete head without method/target");
    const RequestHead half = pellora::oauth::scan_request_head(bytes.substr(0, bytes.size() / 2));
    if (half.state == State::invalid) fail("prefix of a complete head refused");
  }
  if (whole.state != State::incomplete) {
    const std::string more = std::string(bytes) + "\r\nX: y\r\n\r\n";
    const RequestHead longer = pellora::oauth::scan_request_head(more);
    if (longer.state != whole.state) fail("more bytes changed a settled verdict");
    if (whole.state == State::complete && longer.target != whole.target) fail("target moved");
  }
  if (whole.state == State::complete) check_query(whole.target);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check_query(bytes);
  check_head(bytes);
  return 0;
}
