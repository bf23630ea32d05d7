// The HTTP/1.x the service speaks: a request read as its bytes arrive, and the answer's bytes.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace pellora::token_exchange {

// The request head (request line and header lines) may be this long; the route is eleven bytes
// and the app sends a handful of headers, so a longer head is not one of its requests.
inline constexpr std::size_t kMaxRequestHead = std::size_t{8} * 1024;
inline constexpr std::size_t kMaxRequestTarget = std::size_t{2} * 1024;
inline constexpr std::size_t kMaxHeaderLines = 64;

struct Request {
  std::string method;
  std::string target;
  std::string path;  // the target up to its query
  std::string content_type;
  std::string body;
};

// Reads one request from the bytes a connection delivers, in whatever pieces they come, and
// refuses as soon as they cannot be one this service would take. The body is framed by
// Content-Length or chunked, and at most `max_body` long.
class RequestReader {
 public:
  enum class State { reading, complete, refused };

  explicit RequestReader(std::size_t max_body) : max_body_(max_body) {}

  // Takes the next bytes; bytes after a complete request are left unread.
  State feed(std::string_view bytes);
  State state() const { return state_; }
  bool head_read() const { return phase_ != Phase::head; }
  // Once refused: 400, 413, 414 or 431.
  int refusal() const { return refusal_; }
  // What has been read so far: the method and path are there once the head is.
  const Request& request() const { return request_; }
  Request take_request() { return std::move(request_); }

 private:
  enum class Phase { head, length_body, chunk_size, chunk_data, chunk_end, trailer, done };

  State refuse(int status);
  State read_head(std::string_view bytes, std::size_t& used);
  State finish_head();
  bool parse_request_line(std::string_view line);
  bool parse_header_line(std::string_view line);
  State read_body(std::string_view bytes);
  // A whole line of chunked framing from `line_`, or false while it is still arriving.
  bool take_framing_line(std::string_view bytes, std::size_t& at, std::string_view& line);

  std::size_t max_body_;
  State state_ = State::reading;
  Phase phase_ = Phase::head;
  int refusal_ = 0;
  Request request_;

  std::string head_;
  std::size_t line_start_ = 0;
  std::size_t lines_ = 0;
  bool skipped_blank_ = false;
  bool http10_ = false;
  bool chunked_ = false;
  bool has_length_ = false;
  bool has_transfer_encoding_ = false;
  bool has_content_type_ = false;
  std::size_t length_ = 0;

  std::string line_;  // a framing line of a chunked body, while it arrives
  std::size_t chunk_left_ = 0;
  std::size_t framing_ = 0;  // bytes of chunked framing and trailers, bounded like a head
};

// The bytes of an answer with a JSON body. Every answer closes its connection, and none may be
// kept by a cache between the service and the app.
struct ResponseHead {
  int status = 200;
  bool allow_post = false;  // 405 says which method the route takes
  bool head_only = false;   // the answer to HEAD carries no body
};
std::string format_response(const ResponseHead& head, std::string_view json_body);

}  // namespace pellora::token_exchange
