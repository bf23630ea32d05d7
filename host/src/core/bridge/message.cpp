// The bridge message reader: a flat depth scan, then the parse, then the envelope's two keys.
#include "core/bridge/message.hpp"

namespace pellora::bridge {

namespace {
constexpr const char* kMalformed = "malformed bridge message";
}  // namespace

std::size_t nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (const char c : text) {
    if (in_string) {
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        break;
      case '[':
      case '{':
        if (++depth > deepest) deepest = depth;
        if (deepest > limit) return deepest;
        break;
      case ']':
      case '}':
        // Unbalanced closers are the parser's to refuse; they never make the text shallower.
        if (depth > 0) --depth;
        break;
      default:
        break;
    }
  }
  return deepest;
}

Result<Message> decode_message(std::string_view text) {
  if (nesting_depth(text, kMaxMessageDepth) > kMaxMessageDepth) {
    return failure(ErrorCode::message_malformed, "bridge message nested deeper than " +
                                                     std::to_string(kMaxMessageDepth) + " levels");
  }
  Json message = Json::parse(text, nullptr, false);
  if (!message.is_object()) return failure(ErrorCode::message_malformed, kMalformed);
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) {
    return failure(ErrorCode::message_malformed, kMalformed);
  }
  Message out;
  out.cmd = std::move(cmd->get_ref<std::string&>());
  if (const auto args = message.find("args"); args != message.end() && !args->is_null()) {
    out.args = std::move(*args);
  } else {
    out.args = Json::object();
  }
  return out;
}

}  // namespace pellora::bridge
