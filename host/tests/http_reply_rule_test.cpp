// The reply rule and the request bodies of the HTTP commands, without a network.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "core/http/http_bridge.hpp"
#include "core/http/json_parse.hpp"
#include "support/outcomes.hpp"

namespace pellora::http {
namespace {

// A case expects either a value (given as compact JSON text) or an error: a blank body's status is
// http.status, anything that is not one JSON value http.decode.
struct Outcome {
  std::string json;
  std::string error;
  ErrorCode code = ErrorCode::http_decode;
};
Outcome value(std::string json) { return {std::move(json), {}}; }
Outcome error(std::string text) { return {{}, std::move(text)}; }
Outcome status(std::string text) { return {{}, std::move(text), ErrorCode::http_status}; }

void expect_outcome(const Result<Json>& result, const Outcome& expected) {
  if (expected.error.empty()) {
    ASSERT_TRUE(result) << testing::error_text(result);
    EXPECT_EQ(*result, Json::parse(expected.json));
  } else {
    ASSERT_FALSE(result) << result->dump();
    EXPECT_EQ(result.error(), (Error{expected.code, expected.error}));
  }
}

struct ReplyCase {
  long status;
  std::string body;
  Outcome outcome;
};

TEST(ReplyRule, StatusAndBodyDecideTheOutcome) {
  const ReplyCase cases[] = {
      // Empty or white-space bodies: the status decides.
      {200, "", value("null")},
      {202, "", value("null")},
      {204, "", value("null")},
      {299, "", value("null")},
      {200, "  \r\n\t \n", value("null")},
      {200, "\xC2\xA0\xE2\x80\x83\xE3\x80\x80\xC2\x85", value("null")},  // Unicode White_Space
      {401, "", status("Request failed with status 401 Unauthorized")},
      {404, "\n", status("Request failed with status 404 Not Found")},
      {429, "", status("Request failed with status 429 Too Many Requests")},
      {500, "   ", status("Request failed with status 500 Internal Server Error")},
      {503, "", status("Request failed with status 503 Service Unavailable")},
      {304, "", status("Request failed with status 304 Not Modified")},
      {199, "", status("Request failed with status 199 <unknown status code>")},
      {300, "", status("Request failed with status 300 Multiple Choices")},
      {425, "", status("Request failed with status 425 <unknown status code>")},
      {599, "", status("Request failed with status 599 <unknown status code>")},
      // A JSON body is the result whatever the status.
      {200, R"({"ok":true})", value(R"({"ok":true})")},
      {401, R"({"error":"invalid_auth"})", value(R"({"error":"invalid_auth"})")},
      {500, " [1, 2] \n", value("[1,2]")},
      {404, "\"gone\"", value("\"gone\"")},
      // Anything else is a parse failure, even with a success status.
      {200, "OK", error("expected value at line 1 column 1")},
      {200, "<!DOCTYPE html><html></html>", error("expected value at line 1 column 1")},
      {200, "{}{}", error("trailing characters at line 1 column 3")},
      {502, "Bad Gateway", error("expected value at line 1 column 1")},
      // A zero-width space is not white space, and JSON allows only its own four around a value.
      {200, "\xE2\x80\x8B", error("expected value at line 1 column 1")},
      {200, " 1 \xC2\xA0", error("trailing characters at line 1 column 4")},
      // Invalid UTF-8 becomes U+FFFD, one per maximal ill-formed sequence.
      {200,
       "\"a\xFF"
       "b\"",
       value("\"a\xEF\xBF\xBD"
             "b\"")},
      {200, "\"\xE2\x82\"", value("\"\xEF\xBF\xBD\"")},
      {200, "\"\xF0\x80\x80\"", value("\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"")},
      {200, "\"\xED\xA0\x80\"", value("\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\"")},
      {200, "{\"k\":\"\xC3\"}", value("{\"k\":\"\xEF\xBF\xBD\"}")},
      {200, "\xFF", error("expected value at line 1 column 1")},
      // A leading byte order mark is dropped by the decoding; anywhere else it is a character.
      {200, "\xEF\xBB\xBF{\"a\":1}", value("{\"a\":1}")},
      {200, "\xEF\xBB\xBF", value("null")},
      {401, "\xEF\xBB\xBF", status("Request failed with status 401 Unauthorized")},
      {200, " \xEF\xBB\xBF{}", error("expected value at line 1 column 2")},
      {200, "\xEF\xBB\xBF\xEF\xBB\xBF{}", error("expected value at line 1 column 1")},
      {500, "\xFE\xFF", error("expected value at line 1 column 1")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    expect_outcome(apply_reply_rule(c.status, c.body), c.outcome);
  }
}

// The whole-answer rule reads the same bytes: a blank body is null and a non-2xx body that is not
// JSON is null too, so only a 2xx body that is not JSON fails.
TEST(AnswerRule, StatusAndBodyDecideTheBody) {
  const ReplyCase cases[] = {
      {200, "", value("null")},
      {204, " \r\n", value("null")},
      {401, "", value("null")},
      {429, "\xEF\xBB\xBF", value("null")},
      {599, "\xC2\xA0", value("null")},
      {200, R"({"ok":true})", value(R"({"ok":true})")},
      {401, R"({"error":"invalid_auth"})", value(R"({"error":"invalid_auth"})")},
      {500, " [1, 2] \n", value("[1,2]")},
      {200, "\"a\xFF\"", value("\"a\xEF\xBF\xBD\"")},
      {502, "<html>Bad Gateway</html>", value("null")},
      {404, "{}{}", value("null")},
      {301, "Moved", value("null")},
      {199, "informational?", value("null")},
      {200, "OK", error("expected value at line 1 column 1")},
      {204, "{}{}", error("trailing characters at line 1 column 3")},
      {299, "[", error("EOF while parsing a list at line 1 column 1")},
      {200, std::string(129, '['), error("recursion limit exceeded at line 1 column 129")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
    const Result<Answer> answer = apply_answer_rule(c.status, "5", c.body);
    if (!c.outcome.error.empty()) {
      expect_outcome(answer ? Result<Json>(answer->body) : unexpected<Error>(answer.error()),
                     c.outcome);
      continue;
    }
    ASSERT_TRUE(answer) << testing::error_text(answer);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->retry_after, "5");
    EXPECT_EQ(answer->body, Json::parse(c.outcome.json));
  }
  EXPECT_EQ(apply_answer_rule(429, "120", "").value().to_json(),
            Json::parse(R"({"status":429,"headers":{"retry-after":"120"},"body":null})"));
  EXPECT_EQ(apply_answer_rule(200, std::nullopt, "[1]").value().to_json(),
            Json::parse(R"({"status":200,"headers":{},"body":[1]})"));
}

// A cap as a person reads it, never more than the cap itself.
TEST(AnswerRule, SizeLimitsReadInWholeUnits) {
  const std::pair<std::size_t, std::string> cases[] = {
      {std::size_t{16} * 1024 * 1024, "over 16 MB"},
      {std::size_t{4} * 1024 * 1024, "over 4 MB"},
      {std::size_t{1} * 1024 * 1024, "over 1 MB"},
      {std::size_t{3} * 512 * 1024, "over 1.5 MB"},
      {std::size_t{10} * 1024 * 1024 - 1, "over 9.9 MB"},
      {std::size_t{15} * 1024 * 1024 + 900 * 1024, "over 15 MB"},
      {1024 * 1024 - 1, "over 1023 KB"},
      {512 * 1024, "over 512 KB"},
      {1536, "over 1.5 KB"},
      {1024, "over 1 KB"},
      {1000, "over 1000 bytes"},
      {1, "over 1 byte"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(size_limit_text(bytes), text) << bytes;
}

TEST(ReplyRule, ParseFailuresNameTheFaultAndItsPosition) {
  const std::pair<std::string, std::string> cases[] = {
      {",", "expected value at line 1 column 1"},
      {"[,1]", "expected value at line 1 column 2"},
      {"[1,,]", "expected value at line 1 column 4"},
      {"[1,]", "trailing comma at line 1 column 4"},
      {"{\"a\":1,}", "trailing comma at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{,}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,2}", "key must be a string at line 1 column 8"},
      {"[", "EOF while parsing a list at line 1 column 1"},
      {"[1", "EOF while parsing a list at line 1 column 2"},
      {"{", "EOF while parsing an object at line 1 column 1"},
      {"{\"a\"", "EOF while parsing an object at line 1 column 4"},
      {"{\"a\":", "EOF while parsing a value at line 1 column 5"},
      {"[1,", "EOF while parsing a value at line 1 column 3"},
      {"\"abc", "EOF while parsing a string at line 1 column 4"},
      {"\"a\\", "EOF while parsing a string at line 1 column 3"},
      {"\"a\\x\"", "invalid escape at line 1 column 4"},
      {"\"\\u12\"", "EOF while parsing a string at line 1 column 6"},
      {"\"\\u12x4\"", "invalid escape at line 1 column 6"},
      {"\"\\udc00\"", "lone leading surrogate in hex escape at line 1 column 7"},
      {"\"\\ud800\"", "unexpected end of hex escape at line 1 column 8"},
      {"\"\\ud800\\n\"", "unexpected end of hex escape at line 1 column 9"},
      {"\"\\ud800\\u0041\"", "lone leading surrogate in hex escape at line 1 column 13"},
      {"\"\\ud800", "EOF while parsing a string at line 1 column 7"},
      {"\"a\tb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 3"},
      {"\"a\nb\"",
       "control character (\\u0000-\\u001F) found while parsing a string at line 2 column 0"},
      {"nul", "EOF while parsing a value at line 1 column 3"},
      {"nulx", "expected ident at line 1 column 4"},
      {"falsy", "expected ident at line 1 column 5"},
      {"True", "expected value at line 1 column 1"},
      {"-", "EOF while parsing a value at line 1 column 1"},
      {"-a", "invalid number at line 1 column 2"},
      {"01", "invalid number at line 1 column 2"},
      {"1.", "EOF while parsing a value at line 1 column 2"},
      {"1.a", "invalid number at line 1 column 3"},
      {"1e", "EOF while parsing a value at line 1 column 2"},
      {"1e+", "EOF while parsing a value at line 1 column 3"},
      {"1ex", "invalid number at line 1 column 3"},
      {".5", "expected value at line 1 column 1"},
      {"1e400", "number out of range at line 1 column 5"},
      {"-1e400", "number out of range at line 1 column 6"},
      {"1e2147483648", "number out of range at line 1 column 12"},
      {std::string(400, '9'), "number out of range at line 1 column 400"},
      {"1a", "trailing characters at line 1 column 2"},
      {"[1]\n\n  x", "trailing characters at line 3 column 3"},
      {"{\r\n  \"a\": tru\r\n}", "expected ident at line 2 column 11"},
      // Columns count bytes: the é before the fault takes two.
      {"[\"\xC3\xA9\" x]", "expected `,` or `]` at line 1 column 7"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const Result<Json> result = apply_reply_rule(200, text);
    ASSERT_FALSE(result) << result->dump();
    EXPECT_EQ(result.error(), (Error{ErrorCode::http_decode, expected}));
  }
}

TEST(ReplyRule, NestingIsLimitedTo128Levels) {
  const auto nested = [](int depth, bool objects) {
    std::string text;
    for (int i = 0; i < depth; ++i) text += objects ? "{\"a\":" : "[";
    text += "0";
    for (int i = 0; i < depth; ++i) text += objects ? "}" : "]";
    return text;
  };
  EXPECT_TRUE(apply_reply_rule(200, nested(128, false)).has_value());
  EXPECT_TRUE(apply_reply_rule(200, nested(128, true)).has_value());
  EXPECT_EQ(testing::error_text(apply_reply_rule(200, nested(129, false))),
            "recursion limit exceeded at line 1 column 129");
  EXPECT_EQ(testing::error_text(apply_reply_rule(200, nested(129, true))),
            "recursion limit exceeded at line 1 column 641");
  // Far deeper than the limit still ends at the first level too many, without exhausting the stack.
  EXPECT_EQ(testing::error_text(apply_reply_rule(200, std::string(1'000'000, '['))),
            "recursion limit exceeded at line 1 column 129");
}

TEST(ReplyRule, ValuesKeepTheirKindAndPrecision) {
  const std::pair<std::string, Outcome> cases[] = {
      {"{\"b\":1,\"a\":[true,false,null]}", value("{\"a\":[true,false,null],\"b\":1}")},
      {"{\"a\":1,\"a\":2}", value("{\"a\":2}")},
      {"\"\\u00e9\\ud83d\\ude00\\/\\\\\\\"\\b\\f\\n\\r\\t\"",
       value("\"\xC3\xA9\xF0\x9F\x98\x80/\\\\\\\"\\b\\f\\n\\r\\t\"")},
      {"\"\\u0000\"", value("\"\\u0000\"")},
      {"1e-400", value("0.0")},
      {"-1e2147483648", error("number out of range at line 1 column 13")},
      {"1e-2147483648", value("0.0")},
      {"0e2147483648", value("0.0")},
  };
  for (const auto& [text, outcome] : cases) {
    SCOPED_TRACE(text);
    expect_outcome(apply_reply_rule(200, text), outcome);
  }

  const Json max_unsigned = apply_reply_rule(200, "18446744073709551615").value();
  EXPECT_TRUE(max_unsigned.is_number_unsigned());
  EXPECT_EQ(max_unsigned.get<std::uint64_t>(), 18446744073709551615ULL);
  const Json past_unsigned = apply_reply_rule(200, "18446744073709551616").value();
  EXPECT_TRUE(past_unsigned.is_number_float());
  EXPECT_EQ(past_unsigned.get<double>(), 18446744073709551616.0);
  const Json min_signed = apply_reply_rule(200, "-9223372036854775808").value();
  EXPECT_TRUE(min_signed.is_number_integer());
  EXPECT_EQ(min_signed.get<std::int64_t>(), INT64_MIN);
  EXPECT_TRUE(apply_reply_rule(200, "-9223372036854775809").value().is_number_float());
  const Json negative_zero = apply_reply_rule(200, "-0").value();
  EXPECT_TRUE(negative_zero.is_number_integer());
  EXPECT_EQ(apply_reply_rule(200, "0.1").value().get<double>(), 0.1);
  EXPECT_EQ(apply_reply_rule(200, "123456789012345678901234567890").value().get<double>(),
            123456789012345678901234567890.0);
  EXPECT_EQ(apply_reply_rule(200, "2.2250738585072011e-308").value().get<double>(),
            2.2250738585072011e-308);
}

// The desktop session may run with a decimal comma; numbers must not notice.
TEST(ReplyRule, NumbersIgnoreTheProcessLocale) {
  const char* previous = std::setlocale(LC_NUMERIC, nullptr);
  const std::string saved = previous ? previous : "C";
  bool switched = false;
  for (const char* name : {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE", "ru_RU.UTF-8"}) {
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      switched = true;
      break;
    }
  }
  if (!switched) GTEST_SKIP() << "no locale with a decimal comma is installed";
  const Result<Json> result = apply_reply_rule(200, "[1.5, 2e3]");
  std::setlocale(LC_NUMERIC, saved.c_str());
  ASSERT_TRUE(result) << testing::error_text(result);
  EXPECT_EQ((*result)[0].get<double>(), 1.5);
  EXPECT_EQ((*result)[1].get<double>(), 2000.0);
}

TEST(RequestBodies, JsonIsCompactSortedAndUnescaped) {
  const std::pair<Json, std::string> cases[] = {
      {Json::parse(R"({"grant_type":"authorization_code","code":"c","redirect_uri":"u"})"),
       R"({"code":"c","grant_type":"authorization_code","redirect_uri":"u"})"},
      {nullptr, "null"},
      {Json::parse(R"({"b":{"z":[1,2.5,"x"],"a":null},"B":true,"a":false})"),
       R"({"B":true,"a":false,"b":{"a":null,"z":[1,2.5,"x"]}})"},
      // Byte order: "Z" < "a" < "é" (0xC3...) < "😀" (0xF0...).
      {Json::parse("{\"\xF0\x9F\x98\x80\":1,\"\xC3\xA9\":2,\"a\":3,\"Z\":4}"),
       "{\"Z\":4,\"a\":3,\"\xC3\xA9\":2,\"\xF0\x9F\x98\x80\":1}"},
      {Json("line\nbreak \"quoted\" \x01 caf\xC3\xA9"),
       "\"line\\nbreak \\\"quoted\\\" \\u0001 caf\xC3\xA9\""},
  };
  for (const auto& [body, expected] : cases) EXPECT_EQ(serialize_json_body(body), expected);
  // Text that is not UTF-8 never reaches here from the page; if it did, it would not throw.
  EXPECT_EQ(serialize_json_body(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

TEST(RequestBodies, FormUsesTheUrlencodedSerialisation) {
  const std::pair<std::map<std::string, std::string>, std::string> cases[] = {
      {{{"x", "a b&c"}}, "x=a+b%26c"},
      {{{"k", "*-._~!'()/?:@+=%"}}, "k=*-._%7E%21%27%28%29%2F%3F%3A%40%2B%3D%25"},
      {{{"caf\xC3\xA9", "\xE2\x82\xAC"}}, "caf%C3%A9=%E2%82%AC"},
      {{{"", ""}}, "="},
      {{}, ""},
      {{{"grant_type", "authorization_code"}, {"code", "x y"}},
       "code=x+y&grant_type=authorization_code"},
      {{{"nl", "a\r\nb"}}, "nl=a%0D%0Ab"},
  };
  for (const auto& [form, expected] : cases) EXPECT_EQ(encode_form(form), expected);
}

}  // namespace
}  // namespace pellora::http
