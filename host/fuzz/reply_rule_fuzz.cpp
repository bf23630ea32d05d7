// Fuzzes the reply rule with any status and body, and checks its JSON reader against a second one.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <string_view>

#include "core/http/http_bridge.hpp"
#include "core/text/utf8.hpp"
#include "fuzz_check.hpp"

using pellora::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pellora::Json;
  if (size < 2) return 0;
  const long status = 100 + ((data[0] << 8) | data[1]) % 900;
  const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
  const pellora::Result<Json> result = pellora::http::apply_reply_rule(status, body);
  const std::string text = pellora::text::decode_utf8_lossy(body);
  if (!pellora::text::is_valid_utf8(text)) fail("decoded text is not UTF-8");

  const Json other = Json::parse(text, nullptr, false);
  if (result) {
    // Strings in the value are valid UTF-8, so the strict serialiser must not throw.
    try {
      (void)result->dump();
    } catch (const std::exception&) {
      fail("value does not serialise");
    }
    if (other.is_discarded()) {
      // Only a blank body with a 2xx status succeeds without being JSON.
      if (!result->is_null() || status < 200 || status > 299) fail("non-JSON accepted");
    } else if (other != *result) {
      fail("the two readers disagree on the value");
    }
    return 0;
  }

  static const std::regex kSyntax("(.+) at line ([0-9]+) column ([0-9]+)");
  std::smatch match;
  const std::string& error = result.error().message;
  const pellora::ErrorCode code = result.error().code;
  if (error.starts_with("Request failed with status ")) {
    if (code != pellora::ErrorCode::http_status) fail("a status failure has another code");
    if (status >= 200 && status <= 299) fail("blank 2xx body failed");
    if (!other.is_discarded()) fail("a JSON body was taken for a blank one");
    return 0;
  }
  if (!std::regex_match(error, match, kSyntax)) fail("failure text has an unknown form");
  if (code != pellora::ErrorCode::http_decode) fail("a syntax failure has another code");
  const std::size_t line = std::stoul(match[2]);
  const std::size_t lines =
      1 + static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
  if (line < 1 || line > lines) fail("line outside the text");
  const std::string message = match[1];
  // The second reader has no depth limit, lets numbers overflow to infinity and stops at a NUL
  // byte as if the text ended there.
  if (message == "recursion limit exceeded" || message == "number out of range" ||
      text.find('\0') != std::string::npos) {
    return 0;
  }
  if (!other.is_discarded()) fail("refused what the second reader accepts");
  return 0;
}
