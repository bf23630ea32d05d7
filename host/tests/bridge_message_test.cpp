// Decoding calls from the page: nesting refused before anything recursive runs, the envelope's
// keys, and echoed names cut short.
#include <gtest/gtest.h>

#include <string>

#include "core/bridge/acl.hpp"
#include "core/bridge/message.hpp"
#include "core/bridge/router.hpp"
#include "core/text/utf8.hpp"
#include "support/outcomes.hpp"

namespace pellora {
namespace {

std::string nested(std::size_t depth, const std::string& inner = "") {
  return std::string(depth, '[') + inner + std::string(depth, ']');
}

// "<cmd> <args>" for a message read; the refusal's text otherwise, which is always
// message.malformed.
std::string outcome(const std::string& text) {
  const auto d = bridge::decode_message(text);
  if (d) return d->cmd + " " + d->args.dump();
  EXPECT_EQ(d.error().code, ErrorCode::message_malformed) << d.error().message;
  return d.error().message;
}

TEST(BridgeMessage, NestingPastTheBoundIsRefusedWholeWhateverTheKey) {
  const std::string refused = "bridge message nested deeper than 128 levels";
  const struct {
    const char* name;
    std::string text;
    std::string expected;
  } rows[] = {
      // ~180 KB: the message that used to overflow the host's stack.
      {"args 90,000 deep", R"({"cmd":"keychain_get","args":)" + nested(90000) + "}", refused},
      {"another key 90,000 deep", R"({"cmd":"x","args":{},"options":)" + nested(90000) + "}",
       refused},
      {"objects", R"({"cmd":"x","args":)" + nested(64, R"({"a":)" + nested(64) + "}") + "}",
       refused},
      {"unterminated", R"({"cmd":"x","args":)" + std::string(200, '['), refused},
      {"at the bound", R"({"cmd":"x","args":)" + nested(127) + "}", "x " + nested(127)},
      // Brackets inside strings, escaped quotes included, are text, not nesting.
      {"brackets in a string",
       R"({"cmd":"x","args":{"s":"\"[[[)" + std::string(500, '[') + R"("}})",
       R"(x {"s":"\"[[[)" + std::string(500, '[') + R"("})"},
      {"no args", R"({"cmd":"x"})", "x {}"},
      {"null args", R"({"cmd":"x","args":null})", "x {}"},
      {"not JSON", "cmd=x", "malformed bridge message"},
      {"no cmd", R"({"args":{}})", "malformed bridge message"},
      {"cmd not a string", R"({"cmd":["x"]})", "malformed bridge message"},
      {"empty", "", "malformed bridge message"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(outcome(row.text), row.expected) << row.name;
  }
}

TEST(BridgeMessage, RefusalsEchoAtMostAFewHundredBytesOfTheName) {
  const std::string huge(1 << 20, 'x');
  for (const auto& error : {not_found(huge), acl_refusal(huge), open_url_refusal(huge)}) {
    const std::string& text = error.message;
    EXPECT_LT(text.size(), 400u);
    EXPECT_NE(text.find("xxx…"), std::string::npos) << text.substr(0, 80);
  }
  // A cut never splits a character: 1 + 3n bytes of "a€€…" can only end on a whole euro.
  std::string euros = "a";
  for (int i = 0; i < 200; ++i) euros += "€";
  const auto cut = not_found(euros).message;
  EXPECT_TRUE(text::is_valid_utf8(cut));
  EXPECT_TRUE(cut.ends_with("€… not found")) << cut;
  EXPECT_EQ(not_found("plugin:sql|load"),
            (Error{ErrorCode::command_not_found, "Command plugin:sql|load not found"}));
}

}  // namespace
}  // namespace pellora
