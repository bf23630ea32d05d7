// The error table the host and the page share, and the envelope that carries a code to the page.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/bridge/envelope.hpp"
#include "pellora/error.hpp"
#include "support/outcomes.hpp"

namespace pellora {
namespace {

Json shared_table() {
  std::ifstream in(std::string(PELLORA_SOURCE_DIR) + "/ui/src/bridge/error-codes.json");
  std::stringstream text;
  text << in.rdbuf();
  return Json::parse(text.str());
}

// The enum is written from the file when the build is configured; a build that missed a change
// to the file would send codes the page's type does not know.
TEST(ErrorCodes, TheHostKnowsExactlyTheSharedTableInItsOrder) {
  const Json table = shared_table();
  std::vector<std::string> file_codes;
  for (const auto& [code, when] : table.items()) {
    file_codes.push_back(code);
    EXPECT_TRUE(when.is_string() && !when.get<std::string>().empty()) << code;
  }
  const std::vector<std::string> host_codes(kErrorCodeNames.begin(), kErrorCodeNames.end());
  EXPECT_EQ(host_codes, file_codes);
  for (std::size_t i = 0; i < kErrorCodeNames.size(); ++i) {
    const auto code = static_cast<ErrorCode>(i);
    EXPECT_EQ(code_from_name(code_name(code)), code) << code_name(code);
  }
  EXPECT_EQ(code_from_name("store"), std::nullopt);
  EXPECT_EQ(code_from_name("Store.busy"), std::nullopt);
  EXPECT_EQ(code_name(ErrorCode::store_busy), "store.busy");
}

TEST(ReplyEnvelope, CarriesTheValueAsSentOrTheTextBesideItsCode) {
  const struct {
    const char* what;
    Outcome outcome;
    std::string envelope;
  } rows[] = {
      {"a value", JsonText::of(Json{{"b", 1}, {"a", nullptr}}),
       R"({"ok":true,"value":{"a":null,"b":1}})"},
      {"rows written as text", JsonText{R"([{"id":"m1"}])"},
       R"({"ok":true,"value":[{"id":"m1"}]})"},
      {"null", JsonText::of(nullptr), R"({"ok":true,"value":null})"},
      {"a refusal", failure(ErrorCode::command_not_found, "Command Keychain_get not found"),
       R"({"ok":false,"error":"Command Keychain_get not found","code":"command.not_found"})"},
      {"quotes and control characters are escaped",
       failure(ErrorCode::args_invalid, "invalid type: string \"a\nb\", expected u16"),
       R"({"ok":false,"error":"invalid type: string \"a\nb\", expected u16","code":"args.invalid"})"},
      // Callers that post to the handler without the shim read this refusal in its first form.
      {"a message the host could not read",
       failure(ErrorCode::message_malformed, "bridge message nested deeper than 128 levels"),
       R"({"ok":false,"error":"bridge message nested deeper than 128 levels"})"},
      {"text that is not UTF-8 is repaired, not thrown over",
       failure(ErrorCode::store_error, "bad \xff byte"),
       "{\"ok\":false,\"error\":\"bad \xEF\xBF\xBD byte\",\"code\":\"store.error\"}"},
  };
  for (const auto& row : rows) {
    const std::string text = bridge::reply_envelope(row.outcome);
    EXPECT_EQ(text, row.envelope) << row.what;
    // The shim parses it as one JSON object whatever it carries.
    const Json parsed = Json::parse(text);
    EXPECT_EQ(parsed.at("ok"), row.outcome.has_value()) << row.what;
    if (!row.outcome && row.outcome.error().code != ErrorCode::message_malformed) {
      EXPECT_EQ(parsed.at("code"), code_name(row.outcome.error().code)) << row.what;
    }
  }
}

}  // namespace
}  // namespace pellora
