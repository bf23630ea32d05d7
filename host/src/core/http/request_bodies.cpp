// The two request body forms: compact JSON and application/x-www-form-urlencoded.
#include <string>

#include "core/http/http_bridge.hpp"

namespace pellora::http {

std::string serialize_json_body(const Json& body) {
  // Object members already sit in byte order of their keys (the object type is an ordered map);
  // strings are valid UTF-8 when they come from the page, and replacing keeps dump from throwing
  // if one ever is not.
  return body.dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

void append_form_encoded(std::string& out, const std::string& text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (const char ch : text) {
    const auto byte = static_cast<unsigned char>(ch);
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
        (byte >= '0' && byte <= '9') || byte == '*' || byte == '-' || byte == '.' || byte == '_') {
      out += ch;
    } else if (byte == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    }
  }
}

}  // namespace

std::string encode_form(const std::map<std::string, std::string>& form) {
  std::string out;
  for (const auto& [name, value] : form) {
    if (!out.empty()) out += '&';
    append_form_encoded(out, name);
    out += '=';
    append_form_encoded(out, value);
  }
  return out;
}

}  // namespace pellora::http
