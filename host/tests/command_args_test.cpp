// Argument decoding: every type against every kind of JSON value, and the decoder's wording.
#include <gtest/gtest.h>

#include <string>

#include "core/commands/args.hpp"

namespace pellora::args {
namespace {

enum class Type { Text, OptionalText, Value, TextMap, Sequence, Port };

// Decodes `key` from `args` as `type`; "= <json>" for a value, the rejection text otherwise.
std::string decode(Type type, const Json& args, const char* key = "k") {
  const Reader r("cmd", args);
  auto show = [](const auto& d, auto to_json) -> std::string {
    if (d) return "= " + to_json(*d).dump();
    EXPECT_EQ(d.error().code, ErrorCode::args_invalid) << d.error().message;
    return d.error().message;
  };
  switch (type) {
    case Type::Text:
      return show(r.text(key), [](const std::string& s) { return Json(s); });
    case Type::OptionalText:
      return show(r.optional_text(key),
                  [](const std::optional<std::string>& s) { return s ? Json(*s) : Json(); });
    case Type::Value:
      return show(r.json(key), [](const Json& j) { return j; });
    case Type::TextMap:
      return show(r.text_map(key), [](const TextMap& m) { return Json(m); });
    case Type::Sequence:
      return show(r.sequence(key), [](const Json& j) { return j; });
    case Type::Port:
      return show(r.port(key), [](std::uint16_t p) { return Json(p); });
  }
  return "?";
}

struct Row {
  Type type;
  const char* args;  // JSON text of the whole argument object
  std::string expected;
};

constexpr const char* kMissing =
    "invalid args `k` for command `cmd`: command cmd missing required key k";
std::string reason(const std::string& r) { return "invalid args `k` for command `cmd`: " + r; }

TEST(CommandArgs, EachTypeAcceptsItsValuesAndRejectsTheRestInTheDecodersWords) {
  const Row rows[] = {
      // text
      {Type::Text, R"({"k":"v"})", R"(= "v")"},
      {Type::Text, R"({"k":""})", R"(= "")"},
      {Type::Text, R"({})", kMissing},
      {Type::Text, R"({"k":null})", reason("invalid type: null, expected a string")},
      {Type::Text, R"({"k":5})", reason("invalid type: integer `5`, expected a string")},
      {Type::Text, R"({"k":-5})", reason("invalid type: integer `-5`, expected a string")},
      {Type::Text, R"({"k":1.5})", reason("invalid type: floating point `1.5`, expected a string")},
      {Type::Text, R"({"k":true})", reason("invalid type: boolean `true`, expected a string")},
      {Type::Text, R"({"k":false})", reason("invalid type: boolean `false`, expected a string")},
      {Type::Text, R"({"k":["v"]})", reason("invalid type: sequence, expected a string")},
      {Type::Text, R"({"k":{"v":1}})", reason("invalid type: map, expected a string")},
      {Type::Text, R"({"K":"v"})", kMissing},
      // optional text: null and absent are the same "no value"
      {Type::OptionalText, R"({"k":"t"})", R"(= "t")"},
      {Type::OptionalText, R"({"k":""})", R"(= "")"},
      {Type::OptionalText, R"({"k":null})", "= null"},
      {Type::OptionalText, R"({})", "= null"},
      {Type::OptionalText, R"({"k":5})", reason("invalid type: integer `5`, expected a string")},
      {Type::OptionalText, R"({"k":[]})", reason("invalid type: sequence, expected a string")},
      // JSON value: anything but absence
      {Type::Value, R"({"k":null})", "= null"},
      {Type::Value, R"({"k":{"a":[1,"x",false]}})", R"(= {"a":[1,"x",false]})"},
      {Type::Value, R"({"k":"s"})", R"(= "s")"},
      {Type::Value, R"({})", kMissing},
      // text map
      {Type::TextMap, R"({"k":{"a":"1","b":""}})", R"(= {"a":"1","b":""})"},
      {Type::TextMap, R"({"k":{}})", "= {}"},
      {Type::TextMap, R"({})", kMissing},
      {Type::TextMap, R"({"k":null})", reason("invalid type: null, expected a map")},
      {Type::TextMap, R"({"k":"a=1"})", reason("invalid type: string \"a=1\", expected a map")},
      {Type::TextMap, R"({"k":[["a","1"]]})", reason("invalid type: sequence, expected a map")},
      {Type::TextMap, R"({"k":{"a":"1","b":2}})",
       reason("invalid type: integer `2`, expected a string")},
      {Type::TextMap, R"({"k":{"a":null}})", reason("invalid type: null, expected a string")},
      {Type::TextMap, R"({"k":{"a":{"b":"c"}}})", reason("invalid type: map, expected a string")},
      // sequence: an array of anything
      {Type::Sequence, R"({"k":[]})", "= []"},
      {Type::Sequence, R"({"k":["a",null,1,[2]]})", R"(= ["a",null,1,[2]])"},
      {Type::Sequence, R"({})", kMissing},
      {Type::Sequence, R"({"k":null})", reason("invalid type: null, expected a sequence")},
      {Type::Sequence, R"({"k":"a"})", reason("invalid type: string \"a\", expected a sequence")},
      {Type::Sequence, R"({"k":{"0":"a"}})", reason("invalid type: map, expected a sequence")},
      // port
      {Type::Port, R"({"k":0})", "= 0"},
      {Type::Port, R"({"k":17652})", "= 17652"},
      {Type::Port, R"({"k":65535})", "= 65535"},
      {Type::Port, R"({})", kMissing},
      {Type::Port, R"({"k":65536})", reason("invalid value: integer `65536`, expected u16")},
      {Type::Port, R"({"k":70000})", reason("invalid value: integer `70000`, expected u16")},
      {Type::Port, R"({"k":-1})", reason("invalid value: integer `-1`, expected u16")},
      {Type::Port, R"({"k":18446744073709551615})",
       reason("invalid value: integer `18446744073709551615`, expected u16")},
      {Type::Port, R"({"k":"17652"})", reason("invalid type: string \"17652\", expected u16")},
      {Type::Port, R"({"k":17652.0})",
       reason("invalid type: floating point `17652.0`, expected u16")},
      {Type::Port, R"({"k":1.5})", reason("invalid type: floating point `1.5`, expected u16")},
      {Type::Port, R"({"k":null})", reason("invalid type: null, expected u16")},
      {Type::Port, R"({"k":true})", reason("invalid type: boolean `true`, expected u16")},
      {Type::Port, R"({"k":[17652]})", reason("invalid type: sequence, expected u16")},
      {Type::Port, R"({"k":{}})", reason("invalid type: map, expected u16")},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(decode(row.type, Json::parse(row.args)), row.expected) << row.args;
  }
}

TEST(CommandArgs, KeysOtherThanTheOneReadAreIgnoredAndNonObjectsHaveNoKeys) {
  EXPECT_EQ(decode(Type::Text, Json::parse(R"({"k":"v","extra":5,"k2":null})")), R"(= "v")");
  for (const char* args : {"null", "[]", R"(["k"])", R"("k")", "5"}) {
    EXPECT_EQ(decode(Type::Text, Json::parse(args)), kMissing) << args;
    EXPECT_EQ(decode(Type::OptionalText, Json::parse(args)), "= null") << args;
  }
}

TEST(CommandArgs, PortAcceptsIntegersBuiltInCodeAsWellAsParsedOnes) {
  // Parsed non-negative numbers are unsigned; numbers built by the host may be signed.
  EXPECT_EQ(decode(Type::Port, Json{{"k", std::int64_t{443}}}), "= 443");
  EXPECT_EQ(decode(Type::Port, Json{{"k", std::int64_t{70000}}}),
            reason("invalid value: integer `70000`, expected u16"));
}

TEST(CommandArgs, StringsInReasonsAreQuotedAndEscaped) {
  const struct {
    Json value;
    std::string shown;
  } rows[] = {
      {"plain", R"(string "plain")"},
      {"say \"hi\"", R"(string "say \"hi\"")"},
      {"back\\slash", R"(string "back\\slash")"},
      {"a\nb\tc\rd", R"(string "a\nb\tc\rd")"},
      {std::string("nul\0x", 5), R"(string "nul\0x")"},
      {"bell\x07", R"(string "bell\u{7}")"},
      {"del\x7f", R"(string "del\u{7f}")"},
      {"c1\xc2\x85", R"(string "c1\u{85}")"},
      {"é𝄞", R"(string "é𝄞")"},
  };
  for (const auto& row : rows) EXPECT_EQ(describe_unexpected(row.value), row.shown);
}

TEST(CommandArgs, FloatsPrintShortestWithADecimalPointOrAnExponent) {
  const struct {
    double value;
    const char* shown;
  } rows[] = {
      {1.5, "1.5"},
      {1.0, "1.0"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {-2.25, "-2.25"},
      {0.1, "0.1"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.5e16, "1.5e16"},
      {123456.789, "123456.789"},
      {0.0001, "0.0001"},
      {1e-5, "0.00001"},
      {1e-6, "1e-6"},
      {1.25e-7, "1.25e-7"},
      {1e300, "1e300"},
  };
  for (const auto& row : rows) EXPECT_EQ(format_float(row.value), row.shown) << row.shown;
}

}  // namespace
}  // namespace pellora::args
