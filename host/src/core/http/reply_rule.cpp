// The rules that read an answer: the three HTTP commands' reply rule and the whole-answer rule.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/http/http_bridge.hpp"
#include "core/http/json_parse.hpp"
#include "core/text/utf8.hpp"

namespace pellora::http {
namespace {

// The registered reason phrases; any other code reads "<unknown status code>".
constexpr std::array<std::pair<long, const char*>, 60> kReasons{{
    {100, "Continue"},
    {101, "Switching Protocols"},
    {102, "Processing"},
    {200, "OK"},
    {201, "Created"},
    {202, "Accepted"},
    {203, "Non-Authoritative Information"},
    {204, "No Content"},
    {205, "Reset Content"},
    {206, "Partial Content"},
    {207, "Multi-Status"},
    {208, "Already Reported"},
    {226, "IM Used"},
    {300, "Multiple Choices"},
    {301, "Moved Permanently"},
    {302, "Found"},
    {303, "See Other"},
    {304, "Not Modified"},
    {305, "Use Proxy"},
    {307, "Temporary Redirect"},
    {308, "Permanent Redirect"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {402, "Payment Required"},
    {403, "Forbidden"},
    {404, "Not Found"},
    {405, "Method Not Allowed"},
    {406, "Not Acceptable"},
    {407, "Proxy Authentication Required"},
    {408, "Request Timeout"},
    {409, "Conflict"},
    {410, "Gone"},
    {411, "Length Required"},
    {412, "Precondition Failed"},
    {413, "Payload Too Large"},
    {414, "URI Too Long"},
    {415, "Unsupported Media Type"},
    {416, "Range Not Satisfiable"},
    {417, "Expectation Failed"},
    {418, "I'm a teapot"},
    {421, "Misdirected Request"},
    {422, "Unprocessable Entity"},
    {423, "Locked"},
    {424, "Failed Dependency"},
    {426, "Upgrade Required"},
    {428, "Precondition Required"},
    {429, "Too Many Requests"},
    {431, "Request Header Fields Too Large"},
    {451, "Unavailable For Legal Reasons"},
    {500, "Internal Server Error"},
    {501, "Not Implemented"},
    {502, "Bad Gateway"},
    {503, "Service Unavailable"},
    {504, "Gateway Timeout"},
    {505, "HTTP Version Not Supported"},
    {506, "Variant Also Negotiates"},
    {507, "Insufficient Storage"},
    {508, "Loop Detected"},
    {510, "Not Extended"},
    {511, "Network Authentication Required"},
}};

const char* reason_phrase(long status) {
  for (const auto& [code, phrase] : kReasons) {
    if (code == status) return phrase;
  }
  return "<unknown status code>";
}

// Unicode's White_Space property, not just JSON's four characters.
bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000;
}

bool is_blank(std::string_view text) {
  bool blank = true;
  text::for_each_code_point(text,
                            [&blank](std::uint32_t cp) { return blank = is_white_space(cp); });
  return blank;
}

// The body as text for the rules: lossy UTF-8, without a leading byte order mark.
std::string_view decoded_text(const std::string& decoded) {
  std::string_view text = decoded;
  // Decoding UTF-8 drops a leading byte order mark, as browsers do; some servers send one.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  return text;
}

bool is_success(long status) { return status >= 200 && status <= 299; }

}  // namespace

Result<Json> apply_reply_rule(long status, std::string_view body) {
  try {
    const std::string decoded = text::decode_utf8_lossy(body);
    const std::string_view text = decoded_text(decoded);
    if (is_blank(text)) {
      if (is_success(status)) return Json(nullptr);
      return failure(
          ErrorCode::http_status,
          "Request failed with status " + std::to_string(status) + " " + reason_phrase(status));
    }
    return parse_json_text(text);
  } catch (const std::exception&) {
    return failure(ErrorCode::http_decode, "error decoding response body");
  }
}

Result<Answer> apply_answer_rule(long status, std::optional<std::string> retry_after,
                                 std::string_view body) {
  try {
    const std::string decoded = text::decode_utf8_lossy(body);
    const std::string_view text = decoded_text(decoded);
    Answer answer{status, std::move(retry_after), nullptr};
    if (is_blank(text)) return answer;
    auto parsed = parse_json_text(text);
    if (parsed) {
      answer.body = std::move(*parsed);
      return answer;
    }
    // An error page in HTML says nothing its status does not; a success must be what was asked.
    if (is_success(status) || parsed.error().code != ErrorCode::http_decode) {
      return unexpected<Error>(std::move(parsed.error()));
    }
    return answer;
  } catch (const std::exception&) {
    return failure(ErrorCode::http_decode, "error decoding response body");
  }
}

Json Answer::to_json() const {
  Json headers = Json::object();
  if (retry_after) headers["retry-after"] = *retry_after;
  return Json{{"status", status}, {"headers", std::move(headers)}, {"body", body}};
}

std::string size_limit_text(std::size_t bytes) {
  constexpr std::size_t kKilo = 1024;
  constexpr std::size_t kMega = kKilo * 1024;
  const auto in = [bytes](std::size_t unit, const char* name) {
    // Whole units when that says enough, one decimal below ten; never more than the cap, so
    // "over" stays true.
    const std::size_t tenths = bytes * 10 / unit;
    std::string number = std::to_string(tenths / 10);
    // Appended rather than concatenated: GCC 12 at -O3 warns falsely about such chains.
    if (tenths < 100 && tenths % 10 != 0) number.append(".").append(std::to_string(tenths % 10));
    std::string text = "over ";
    return text.append(number).append(" ").append(name);
  };
  if (bytes >= kMega) return in(kMega, "MB");
  if (bytes >= kKilo) return in(kKilo, "KB");
  return "over " + std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
}

}  // namespace pellora::http
