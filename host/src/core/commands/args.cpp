// Argument decoding with the decoder's own wording, so the page sees the texts it was built
// against.
#include "core/commands/args.hpp"

#include <charconv>
#include <cstdio>
#include <limits>
#include <system_error>

#include "core/text/clip.hpp"

namespace pellora::args {

namespace {

constexpr std::string_view kExpectString = "a string";
constexpr std::string_view kExpectMap = "a map";
constexpr std::string_view kExpectSequence = "a sequence";
constexpr std::string_view kExpectU16 = "u16";

std::string invalid_type(const Json& value, std::string_view expected) {
  return "invalid type: " + describe_unexpected(value) + ", expected " + std::string(expected);
}

// Quotes a text the way the decoder's messages do: escapes for quote, backslash and the common
// control characters, \u{…} for the other control characters, everything else as it stands.
std::string quote(std::string_view s) {
  std::string out = "\"";
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\0':
        out += "\\0";
        continue;
      default:
        break;
    }
    unsigned code = 0;
    if (c < 0x20 || c == 0x7f) {
      code = c;
    } else if (c == 0xc2 && i + 1 < s.size()) {
      // C1 controls, U+0080 to U+009F, are two bytes: C2 80 to C2 9F.
      const auto next = static_cast<unsigned char>(s[i + 1]);
      if (next >= 0x80 && next <= 0x9f) {
        code = next;
        ++i;
      }
    }
    if (code != 0) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%x}", code);
      out += buf;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

}  // namespace

Error rejection(std::string_view command, std::string_view key, std::string_view reason) {
  return {ErrorCode::args_invalid, "invalid args `" + std::string(key) + "` for command `" +
                                       std::string(command) + "`: " + std::string(reason)};
}

std::string format_float(double value) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  if (res.ec != std::errc{}) return "NaN";
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  std::string sign;
  if (sci.starts_with('-')) {
    sign = "-";
    sci.remove_prefix(1);
  }
  const auto e_pos = sci.find('e');
  std::string digits;
  for (char ch : sci.substr(0, e_pos)) {
    if (ch != '.') digits += ch;
  }
  int exp10 = 0;
  const auto exp_text = sci.substr(e_pos + 1);
  std::from_chars(exp_text.data() + (exp_text.starts_with('+') ? 1 : 0),
                  exp_text.data() + exp_text.size(), exp10);
  // value = digits × 10^k, and 10^(kk-1) <= |value| < 10^kk.
  const int n = static_cast<int>(digits.size());
  const int k = exp10 - (n - 1);
  const int kk = n + k;
  std::string out = sign;
  if (k >= 0 && kk <= 16) {
    out += digits + std::string(static_cast<std::size_t>(k), '0') + ".0";
  } else if (kk > 0 && kk <= 16) {
    out += digits.substr(0, static_cast<std::size_t>(kk)) + "." +
           digits.substr(static_cast<std::size_t>(kk));
  } else if (kk > -5 && kk <= 0) {
    out += "0." + std::string(static_cast<std::size_t>(-kk), '0') + digits;
  } else if (n == 1) {
    out += digits + "e" + std::to_string(kk - 1);
  } else {
    out += digits.substr(0, 1) + "." + digits.substr(1) + "e" + std::to_string(kk - 1);
  }
  return out;
}

std::string describe_unexpected(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return value.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Json::value_t::number_unsigned:
      return "integer `" + std::to_string(value.get<std::uint64_t>()) + "`";
    case Json::value_t::number_integer:
      return "integer `" + std::to_string(value.get<std::int64_t>()) + "`";
    case Json::value_t::number_float:
      return "floating point `" + format_float(value.get<double>()) + "`";
    case Json::value_t::string:
      return "string " + quote(text::clip_quoted(value.get_ref<const std::string&>()));
    case Json::value_t::array:
      return "sequence";
    case Json::value_t::object:
      return "map";
    case Json::value_t::binary:
      return "byte array";
    case Json::value_t::discarded:
      break;
  }
  return "unknown value";
}

const Json* Reader::find(std::string_view key) const {
  if (!args_.is_object()) return nullptr;
  const auto it = args_.find(key);
  return it == args_.end() ? nullptr : &*it;
}

Error Reader::reject(std::string_view key, std::string_view reason) const {
  return rejection(command_, key, reason);
}

Error Reader::missing(std::string_view key) const {
  return reject(key,
                "command " + std::string(command_) + " missing required key " + std::string(key));
}

Result<std::string> Reader::text(std::string_view key) const {
  const auto view = text_view(key);
  if (!view) return unexpected(view.error());
  return std::string(*view);
}

Result<std::string_view> Reader::text_view(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return unexpected(missing(key));
  if (!v->is_string()) return unexpected(reject(key, invalid_type(*v, kExpectString)));
  return std::string_view(v->get_ref<const std::string&>());
}

Result<std::optional<std::string>> Reader::optional_text(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return unexpected(reject(key, invalid_type(*v, kExpectString)));
  return std::optional<std::string>(v->get<std::string>());
}

Result<Json> Reader::json(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return unexpected(missing(key));
  return *v;
}

Result<std::optional<Json>> Reader::optional_json(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<Json>{};
  return std::optional<Json>(*v);
}

Result<std::optional<TextMap>> Reader::optional_text_map(std::string_view key) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<TextMap>{};
  auto map = text_map(key);
  if (!map) return unexpected(map.error());
  return std::optional<TextMap>(std::move(*map));
}

Result<std::optional<std::uint64_t>> Reader::optional_count(std::string_view key, std::uint64_t max,
                                                            std::string_view what) const {
  const Json* v = find(key);
  if (!v || v->is_null()) return std::optional<std::uint64_t>{};
  const std::string expected =
      "a whole number of " + std::string(what) + " from 1 to " + std::to_string(max);
  if (v->is_number_unsigned()) {
    const auto n = v->get<std::uint64_t>();
    if (n >= 1 && n <= max) return std::optional<std::uint64_t>(n);
  } else if (v->is_number_integer()) {
    const auto n = v->get<std::int64_t>();
    if (n >= 1 && static_cast<std::uint64_t>(n) <= max) {
      return std::optional<std::uint64_t>(static_cast<std::uint64_t>(n));
    }
  } else if (v->is_number_float()) {
    // The page's numbers are doubles; 1e6 is as whole as 1000000.
    const double d = v->get<double>();
    if (d >= 1 && d <= static_cast<double>(max) &&
        d == static_cast<double>(static_cast<std::uint64_t>(d))) {
      return std::optional<std::uint64_t>(static_cast<std::uint64_t>(d));
    }
  }
  if (v->is_number()) {
    return unexpected(
        reject(key, "invalid value: " + describe_unexpected(*v) + ", expected " + expected));
  }
  return unexpected(reject(key, invalid_type(*v, expected)));
}

Result<TextMap> Reader::text_map(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return unexpected(missing(key));
  if (!v->is_object()) return unexpected(reject(key, invalid_type(*v, kExpectMap)));
  TextMap out;
  for (const auto& [name, member] : v->items()) {
    if (!member.is_string()) return unexpected(reject(key, invalid_type(member, kExpectString)));
    out.emplace(name, member.get<std::string>());
  }
  return out;
}

Result<Json> Reader::sequence(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return unexpected(missing(key));
  if (!v->is_array()) return unexpected(reject(key, invalid_type(*v, kExpectSequence)));
  return *v;
}

Result<std::uint16_t> Reader::port(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return unexpected(missing(key));
  constexpr auto kMax = std::numeric_limits<std::uint16_t>::max();
  if (v->is_number_unsigned() && v->get<std::uint64_t>() <= kMax) {
    return static_cast<std::uint16_t>(v->get<std::uint64_t>());
  }
  if (v->is_number_integer() && !v->is_number_unsigned()) {
    const auto n = v->get<std::int64_t>();
    if (n >= 0 && n <= kMax) return static_cast<std::uint16_t>(n);
  }
  if (v->is_number_integer()) {
    return unexpected(reject(key, "invalid value: " + describe_unexpected(*v) + ", expected " +
                                      std::string(kExpectU16)));
  }
  return unexpected(reject(key, invalid_type(*v, kExpectU16)));
}

Result<Fields> Reader::fields(std::string_view key) const {
  const Json* v = find(key);
  if (!v) return unexpected(missing(key));
  if (!v->is_object()) return unexpected(reject(key, invalid_type(*v, kExpectMap)));
  return Fields(command_, key, *v);
}

Error Fields::reject(std::string_view reason) const { return rejection(command_, key_, reason); }

Result<std::string> Fields::text(std::string_view field) const {
  const auto it = map_.find(field);
  if (it == map_.end()) return unexpected(reject("missing field `" + std::string(field) + "`"));
  if (!it->is_string()) return unexpected(reject(invalid_type(*it, kExpectString)));
  return it->get<std::string>();
}

Result<std::optional<std::string>> Fields::optional_text(std::string_view field) const {
  const auto it = map_.find(field);
  if (it == map_.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return unexpected(reject(invalid_type(*it, kExpectString)));
  return std::optional<std::string>(it->get<std::string>());
}

}  // namespace pellora::args
