// Fuzzes the bridge message reader: whatever it accepts is shallow enough for every recursive use.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/bridge/message.hpp"
#include "core/text/clip.hpp"
#include "core/text/utf8.hpp"
#include "fuzz_check.hpp"

using pellora::fuzz::fail;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using pellora::Json;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto decoded = pellora::bridge::decode_message(text);
  const bool too_deep = pellora::bridge::nesting_depth(text, pellora::bridge::kMaxMessageDepth) >
                        pellora::bridge::kMaxMessageDepth;
  if (!decoded) {
    if (too_deep != decoded.error().message.starts_with("bridge message nested deeper")) {
      fail("depth refusal disagrees with the depth scan");
    }
    if (decoded.error().code != pellora::ErrorCode::message_malformed) {
      fail("a refusal with another code");
    }
    return 0;
  }
  const auto& message = decoded;
  if (too_deep) fail("a message past the depth bound was accepted");
  if (!message->args.is_object() && !message->args.is_array() && !message->args.is_primitive()) {
    fail("args of an unknown kind");
  }
  // What the router and the commands do with arguments: copy, compare, print. Each recurses once
  // per level, so a message that slipped past the bound overflows the stack here.
  const Json copy = message->args;
  if (copy != message->args) fail("a copy differs from its original");
  (void)copy.dump(-1, ' ', false, Json::error_handler_t::replace);
  const std::string echoed = pellora::text::clip_quoted(message->cmd);
  if (echoed.size() > pellora::text::kMaxQuotedBytes + 3) fail("an echoed name was not clipped");
  if (pellora::text::is_valid_utf8(message->cmd) && !pellora::text::is_valid_utf8(echoed)) {
    fail("clipping split a character");
  }
  return 0;
}
