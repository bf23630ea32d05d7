// A small, strict HTTP/1.x request reader and the answers' bytes; anything unusual is refused
// rather than guessed at.
#include "http_message.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace pellora::token_exchange {
namespace {

constexpr std::size_t kNone = std::string::npos;
// Longer than any method there is.
constexpr std::size_t kMaxMethod = 32;

bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, is_token_char);
}

bool is_target_char(char c) {
  const auto byte = static_cast<unsigned char>(c);
  return byte > 0x20 && byte != 0x7F;
}

// Field values may hold tabs and bytes above ASCII, never other control characters: a stray CR
// or NUL in a value is how one request is made to read as two.
bool is_field_value(std::string_view value) {
  return std::ranges::none_of(value, [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && c != '\t') || byte == 0x7F;
  });
}

std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A chunk size: hex digits, then optional extensions, which say nothing this service needs.
std::optional<std::size_t> chunk_size(std::string_view line) {
  const std::string_view digits = trim(line.substr(0, line.find(';')));
  // Eight hex digits are 4 GiB; a longer number is not a size anything here could take.
  if (digits.empty() || digits.size() > 8) return std::nullopt;
  std::size_t size = 0;
  for (const char c : digits) {
    const int v = hex_value(c);
    if (v < 0) return std::nullopt;
    size = size * 16 + static_cast<std::size_t>(v);
  }
  return size;
}

const char* reason_phrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 414:
      return "URI Too Long";
    case 415:
      return "Unsupported Media Type";
    case 429:
      return "Too Many Requests";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      break;
  }
  if (status >= 500) return "Server Error";
  if (status >= 400) return "Client Error";
  return "OK";
}

}  // namespace

RequestReader::State RequestReader::refuse(int status) {
  state_ = State::refused;
  refusal_ = status;
  return state_;
}

RequestReader::State RequestReader::feed(std::string_view bytes) {
  if (state_ != State::reading) return state_;
  if (phase_ == Phase::head) {
    std::size_t used = 0;
    const State state = read_head(bytes, used);
    if (state != State::reading || phase_ == Phase::head) return state;
    bytes.remove_prefix(used);
  }
  return read_body(bytes);
}

RequestReader::State RequestReader::read_head(std::string_view bytes, std::size_t& used) {
  const std::size_t before = head_.size();
  head_.append(bytes.substr(0, std::min(bytes.size(), kMaxRequestHead - before)));
  for (std::size_t newline = head_.find('\n', line_start_); newline != kNone;
       newline = head_.find('\n', line_start_)) {
    std::string_view line(head_.data() + line_start_, newline - line_start_);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line_start_ = newline + 1;
    if (lines_ == 0 && line.empty() && !skipped_blank_) {
      // A client may end its previous request with one CRLF too many.
      skipped_blank_ = true;
      continue;
    }
    if (lines_ > 0 && line.empty()) {
      used = line_start_ - before;
      return finish_head();
    }
    const bool ok = lines_ == 0 ? parse_request_line(line) : parse_header_line(line);
    if (!ok) return state_;
    if (++lines_ > kMaxHeaderLines) return refuse(431);
  }
  if (lines_ == 0) {
    // Bytes that cannot begin a method (a TLS hello on the plain port, say) are refused now,
    // not when the head deadline ends a client that waits for an answer of its own kind.
    const std::string_view partial = std::string_view(head_).substr(line_start_);
    const std::string_view method = partial.substr(0, partial.find(' '));
    const bool blank_line_coming = !skipped_blank_ && partial == "\r";
    if (!blank_line_coming &&
        (method.size() > kMaxMethod || !std::ranges::all_of(method, is_token_char))) {
      return refuse(400);
    }
  }
  if (head_.size() >= kMaxRequestHead) {
    // Still in the request line: a target that never ends, or bytes that are not HTTP at all.
    if (lines_ == 0) return refuse(head_.find(' ') == kNone ? 400 : 414);
    return refuse(431);
  }
  return state_;
}

bool RequestReader::parse_request_line(std::string_view line) {
  const std::size_t first = line.find(' ');
  const std::size_t second = first == kNone ? kNone : line.find(' ', first + 1);
  if (second == kNone) {
    refuse(400);
    return false;
  }
  const std::string_view method = line.substr(0, first);
  const std::string_view target = line.substr(first + 1, second - first - 1);
  const std::string_view version = line.substr(second + 1);
  if (target.size() > kMaxRequestTarget) {
    refuse(414);
    return false;
  }
  const bool version_ok = version.size() == 8 && version.starts_with("HTTP/1.") &&
                          version[7] >= '0' && version[7] <= '9';
  if (!is_token(method) || target.empty() || !std::ranges::all_of(target, is_target_char) ||
      !version_ok) {
    refuse(400);
    return false;
  }
  http10_ = version == "HTTP/1.0";
  request_.method = method;
  request_.target = target;
  request_.path = target.substr(0, target.find('?'));
  return true;
}

bool RequestReader::parse_header_line(std::string_view line) {
  const std::size_t colon = line.find(':');
  // A line that starts with white space continues the previous one (obsolete folding), which
  // would let one header hide inside another.
  if (colon == kNone || !is_token(line.substr(0, colon))) {
    refuse(400);
    return false;
  }
  const std::string_view name = line.substr(0, colon);
  const std::string_view value = trim(line.substr(colon + 1));
  if (!is_field_value(value)) {
    refuse(400);
    return false;
  }
  if (iequals(name, "Content-Length")) {
    if (value.empty() || !std::ranges::all_of(value, [](char c) { return c >= '0' && c <= '9'; })) {
      refuse(400);
      return false;
    }
    // Nine digits are far over any limit here, and cannot overflow.
    std::size_t length = kMaxRequestHead + max_body_ + 1;
    if (value.size() <= 9) {
      length = 0;
      for (const char c : value) length = length * 10 + static_cast<std::size_t>(c - '0');
    }
    // Two lengths that disagree are the classic way to make two servers read two requests.
    if (has_length_ && length != length_) {
      refuse(400);
      return false;
    }
    has_length_ = true;
    length_ = length;
  } else if (iequals(name, "Transfer-Encoding")) {
    if (has_transfer_encoding_ || !iequals(value, "chunked")) {
      refuse(400);
      return false;
    }
    has_transfer_encoding_ = true;
  } else if (iequals(name, "Content-Type") && !has_content_type_) {
    has_content_type_ = true;
    request_.content_type = value;
  }
  return true;
}

RequestReader::State RequestReader::finish_head() {
  head_.clear();
  head_.shrink_to_fit();
  if (has_transfer_encoding_) {
    if (has_length_ || http10_) return refuse(400);
    phase_ = Phase::chunk_size;
    return state_;
  }
  if (length_ > max_body_) return refuse(413);
  request_.body.reserve(length_);
  phase_ = Phase::length_body;
  if (length_ == 0) {
    phase_ = Phase::done;
    state_ = State::complete;
  }
  return state_;
}

bool RequestReader::take_framing_line(std::string_view bytes, std::size_t& at,
                                      std::string_view& line) {
  const std::size_t newline = bytes.find('\n', at);
  const std::size_t end = newline == kNone ? bytes.size() : newline + 1;
  framing_ += end - at;
  // Framing costs a few bytes a chunk; kilobytes of it are chunks of a byte or two, which only
  // make a small body expensive to read.
  if (framing_ > kMaxRequestHead) {
    refuse(413);
    return false;
  }
  if (newline == kNone) {
    line_.append(bytes.substr(at));
    at = end;
    return false;
  }
  if (line_.empty()) {
    line = bytes.substr(at, newline - at);
  } else {
    line_.append(bytes.substr(at, newline - at));
    line = line_;
  }
  at = end;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return true;
}

RequestReader::State RequestReader::read_body(std::string_view bytes) {
  std::size_t at = 0;
  while (state_ == State::reading && at < bytes.size()) {
    switch (phase_) {
      case Phase::length_body: {
        const std::size_t take = std::min(length_ - request_.body.size(), bytes.size() - at);
        request_.body.append(bytes.substr(at, take));
        at += take;
        if (request_.body.size() == length_) {
          phase_ = Phase::done;
          state_ = State::complete;
        }
        break;
      }
      case Phase::chunk_size: {
        std::string_view line;
        if (!take_framing_line(bytes, at, line)) break;
        const auto size = chunk_size(line);
        line_.clear();
        if (!size) return refuse(400);
        if (*size == 0) {
          phase_ = Phase::trailer;
        } else if (*size > max_body_ - request_.body.size()) {
          return refuse(413);
        } else {
          chunk_left_ = *size;
          phase_ = Phase::chunk_data;
        }
        break;
      }
      case Phase::chunk_data: {
        const std::size_t take = std::min(chunk_left_, bytes.size() - at);
        request_.body.append(bytes.substr(at, take));
        at += take;
        chunk_left_ -= take;
        if (chunk_left_ == 0) phase_ = Phase::chunk_end;
        break;
      }
      case Phase::chunk_end: {
        std::string_view line;
        if (!take_framing_line(bytes, at, line)) break;
        const bool empty = line.empty();
        line_.clear();
        if (!empty) return refuse(400);
        phase_ = Phase::chunk_size;
        break;
      }
      case Phase::trailer: {
        // Trailer fields are read past, not used: nothing in them is for this service.
        std::string_view line;
        if (!take_framing_line(bytes, at, line)) break;
        const bool empty = line.empty();
        line_.clear();
        if (empty) {
          phase_ = Phase::done;
          state_ = State::complete;
        }
        break;
      }
      case Phase::head:
      case Phase::done:
        return state_;
    }
  }
  return state_;
}

std::string format_response(const ResponseHead& head, std::string_view json_body) {
  std::string out;
  out.reserve(256 + json_body.size());
  out.append("HTTP/1.1 ")
      .append(std::to_string(head.status))
      .append(" ")
      .append(reason_phrase(head.status))
      .append("\r\nContent-Type: application/json\r\nContent-Length: ")
      .append(std::to_string(json_body.size()))
      // Token replies must not be kept by anything between the service and the app.
      .append("\r\nCache-Control: no-store\r\nPragma: no-cache\r\n");
  if (head.allow_post) out.append("Allow: POST\r\n");
  out.append("Connection: close\r\n\r\n");
  if (!head.head_only) out.append(json_body);
  return out;
}

}  // namespace pellora::token_exchange
