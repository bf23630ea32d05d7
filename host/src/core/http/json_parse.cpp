// A recursive-descent JSON reader that reports where and why a reply body is not JSON.
#include "core/http/json_parse.hpp"

#include <locale.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <new>
#include <string>

#include "core/text/percent.hpp"
#include "core/text/utf8.hpp"

namespace pellora::http {
namespace {

// Thrown only inside this file and caught at its entry point.
struct SyntaxError {
  std::string text;
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// strtod follows the process locale, which the desktop session may set to a decimal comma.
double parse_c_double(const std::string& digits) {
  static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return strtod_l(digits.c_str(), nullptr, c_locale);
}

class Reader {
 public:
  Reader(std::string_view text, std::size_t max_depth) : s_(text), max_depth_(max_depth) {}

  Json document() {
    Json value = parse_value();
    if (skip_white_space()) fail_peek("trailing characters");
    return value;
  }

 private:
  // The position after the bytes consumed so far: the byte just read is the one at fault.
  [[noreturn]] void fail(const char* message) const { throw SyntaxError{describe(message, i_)}; }
  // The position of the byte looked at but not consumed.
  [[noreturn]] void fail_peek(const char* message) const {
    throw SyntaxError{describe(message, std::min(s_.size(), i_ + 1))};
  }

  std::string describe(const char* message, std::size_t index) const {
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t k = 0; k < index; ++k) {
      if (s_[k] == '\n') {
        ++line;
        line_start = k + 1;
      }
    }
    return std::string(message) + " at line " + std::to_string(line) + " column " +
           std::to_string(index - line_start);
  }

  bool at_end() const { return i_ >= s_.size(); }
  char peek_or_nul() const { return at_end() ? '\0' : s_[i_]; }

  // Skips JSON white space; true when a byte follows.
  bool skip_white_space() {
    while (!at_end()) {
      const char c = s_[i_];
      if (c != ' ' && c != '\n' && c != '\t' && c != '\r') return true;
      ++i_;
    }
    return false;
  }

  Json parse_value() {
    if (!skip_white_space()) fail_peek("EOF while parsing a value");
    switch (s_[i_]) {
      case 'n':
        ++i_;
        expect_word("ull");
        return nullptr;
      case 't':
        ++i_;
        expect_word("rue");
        return true;
      case 'f':
        ++i_;
        expect_word("alse");
        return false;
      case '-':
        ++i_;
        return parse_number(false);
      case '"':
        ++i_;
        return parse_string();
      case '[':
        return parse_array();
      case '{':
        return parse_object();
      default:
        if (is_digit(s_[i_])) return parse_number(true);
        fail_peek("expected value");
    }
  }

  void expect_word(std::string_view rest) {
    for (const char expected : rest) {
      if (at_end()) fail("EOF while parsing a value");
      if (s_[i_++] != expected) fail("expected ident");
    }
  }

  Json parse_number(bool positive) {
    const std::size_t start = positive ? i_ : i_ - 1;
    if (at_end()) fail("EOF while parsing a value");
    const char first = s_[i_++];
    bool all_zero = first == '0';
    bool fits_u64 = true;
    std::uint64_t magnitude = 0;
    if (first == '0') {
      if (is_digit(peek_or_nul())) fail_peek("invalid number");
    } else if (is_digit(first)) {
      magnitude = static_cast<std::uint64_t>(first - '0');
      while (is_digit(peek_or_nul())) {
        const auto digit = static_cast<std::uint64_t>(s_[i_++] - '0');
        if (fits_u64 && magnitude > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) {
          fits_u64 = false;
        }
        if (fits_u64) magnitude = magnitude * 10 + digit;
      }
    } else {
      fail("invalid number");
    }

    bool is_float = false;
    if (peek_or_nul() == '.') {
      ++i_;
      is_float = true;
      if (!is_digit(peek_or_nul())) {
        if (at_end()) fail_peek("EOF while parsing a value");
        fail_peek("invalid number");
      }
      while (is_digit(peek_or_nul())) {
        if (s_[i_] != '0') all_zero = false;
        ++i_;
      }
    }
    if (peek_or_nul() == 'e' || peek_or_nul() == 'E') {
      ++i_;
      is_float = true;
      bool positive_exponent = true;
      if (peek_or_nul() == '+' || peek_or_nul() == '-') positive_exponent = s_[i_++] == '+';
      if (at_end()) fail("EOF while parsing a value");
      if (!is_digit(s_[i_++])) fail("invalid number");
      std::int64_t exponent = s_[i_ - 1] - '0';
      while (is_digit(peek_or_nul())) {
        exponent = exponent * 10 + (s_[i_++] - '0');
        if (exponent > std::numeric_limits<std::int32_t>::max()) {
          // An exponent past 32 bits overflows to infinity or underflows to zero; the rest of
          // its digits are read and dropped.
          if (!all_zero && positive_exponent) fail("number out of range");
          while (is_digit(peek_or_nul())) ++i_;
          return Json(positive ? 0.0 : -0.0);
        }
      }
    }

    if (!is_float && fits_u64) {
      if (positive) return Json(magnitude);
      if (magnitude <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return Json(-static_cast<std::int64_t>(magnitude));
      }
      if (magnitude == static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        return Json(std::numeric_limits<std::int64_t>::min());
      }
    }
    const double value = parse_c_double(std::string(s_.substr(start, i_ - start)));
    if (std::isinf(value)) fail("number out of range");
    return Json(value);
  }

  std::uint16_t read_hex4() {
    if (s_.size() - i_ < 4) {
      i_ = s_.size();
      fail("EOF while parsing a string");
    }
    std::uint16_t n = 0;
    for (int k = 0; k < 4; ++k) {
      const int v = text::hex_digit_value(s_[i_++]);
      if (v < 0) fail("invalid escape");
      n = static_cast<std::uint16_t>((n << 4) | v);
    }
    return n;
  }

  std::string parse_string() {
    std::string out;
    for (;;) {
      std::size_t run = i_;
      while (run < s_.size()) {
        const auto c = static_cast<unsigned char>(s_[run]);
        if (c == '"' || c == '\\' || c < 0x20) break;
        ++run;
      }
      out.append(s_.substr(i_, run - i_));
      i_ = run;
      if (at_end()) fail("EOF while parsing a string");
      const char c = s_[i_++];
      if (c == '"') return out;
      if (c != '\\') fail("control character (\\u0000-\\u001F) found while parsing a string");
      parse_escape(out);
    }
  }

  void parse_escape(std::string& out) {
    if (at_end()) fail("EOF while parsing a string");
    switch (s_[i_++]) {
      case '"':
        out += '"';
        return;
      case '\\':
        out += '\\';
        return;
      case '/':
        out += '/';
        return;
      case 'b':
        out += '\b';
        return;
      case 'f':
        out += '\f';
        return;
      case 'n':
        out += '\n';
        return;
      case 'r':
        out += '\r';
        return;
      case 't':
        out += '\t';
        return;
      case 'u':
        break;
      default:
        fail("invalid escape");
    }
    const std::uint16_t first = read_hex4();
    if (first >= 0xDC00 && first <= 0xDFFF) fail("lone leading surrogate in hex escape");
    if (first < 0xD800 || first > 0xDBFF) {
      text::append_utf8(out, first);
      return;
    }
    // A leading surrogate must be followed at once by an escaped trailing one.
    for (const char expected : {'\\', 'u'}) {
      if (at_end()) fail("EOF while parsing a string");
      if (s_[i_++] != expected) fail("unexpected end of hex escape");
    }
    const std::uint16_t second = read_hex4();
    if (second < 0xDC00 || second > 0xDFFF) fail("lone leading surrogate in hex escape");
    text::append_utf8(out, 0x10000 + ((static_cast<std::uint32_t>(first - 0xD800) << 10) |
                                      static_cast<std::uint32_t>(second - 0xDC00)));
  }

  void enter() {
    if (++depth_ > max_depth_) fail_peek("recursion limit exceeded");
    ++i_;
  }

  Json parse_array() {
    enter();
    Json array = Json::array();
    for (bool first = true;; first = false) {
      if (!skip_white_space()) fail_peek("EOF while parsing a list");
      const char c = s_[i_];
      if (c == ']') break;
      if (!first) {
        if (c != ',') fail_peek("expected `,` or `]`");
        ++i_;
        if (!skip_white_space()) fail_peek("EOF while parsing a value");
        if (s_[i_] == ']') fail_peek("trailing comma");
      }
      array.push_back(parse_value());
    }
    ++i_;
    --depth_;
    return array;
  }

  Json parse_object() {
    enter();
    Json object = Json::object();
    for (bool first = true;; first = false) {
      if (!skip_white_space()) fail_peek("EOF while parsing an object");
      char c = s_[i_];
      if (c == '}') break;
      if (!first) {
        if (c != ',') fail_peek("expected `,` or `}`");
        ++i_;
        if (!skip_white_space()) fail_peek("EOF while parsing a value");
        c = s_[i_];
        if (c == '}') fail_peek("trailing comma");
      }
      if (c != '"') fail_peek("key must be a string");
      ++i_;
      std::string key = parse_string();
      if (!skip_white_space()) fail_peek("EOF while parsing an object");
      if (s_[i_] != ':') fail_peek("expected `:`");
      ++i_;
      // A repeated key keeps its last value.
      object[std::move(key)] = parse_value();
    }
    ++i_;
    --depth_;
    return object;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  std::size_t depth_ = 0;
  std::size_t max_depth_;
};

}  // namespace

Result<Json> parse_json_text(std::string_view text, std::size_t max_depth) {
  try {
    return Reader(text, max_depth).document();
  } catch (const SyntaxError& e) {
    return failure(ErrorCode::http_decode, e.text);
  } catch (const std::bad_alloc&) {
    return failure(ErrorCode::internal, "out of memory while parsing a reply");
  }
}

}  // namespace pellora::http
