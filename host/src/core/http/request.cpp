// The request step of the HTTP commands on libcurl: one client per call, redirects followed here
// so that which headers travel to which address is decided in one place.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "core/http/address.hpp"
#include "core/http/http_bridge.hpp"
#include "core/http/proxy_env.hpp"
#include "core/http/response_head.hpp"
#include "core/text/clip.hpp"
#include "util/curl.hpp"

namespace pellora::http {
namespace {

using Clock = std::chrono::steady_clock;
using util::CurlEasy;
using util::CurlSlist;

constexpr int kMaxRedirects = 10;
constexpr const char* kUnreadableBody = "error decoding response body";

struct Outgoing {
  bool post = false;
  std::optional<std::string> body;
  std::string content_type;
};

// What one hop's response has shown so far.
struct Incoming {
  ResponseHead head;
  bool stopped_for_redirect = false;
  bool body_too_large = false;
  std::size_t max_body = 0;
  std::string body;
};

// The final hop's answer, before a rule reads it.
struct Received {
  long status = 0;
  std::optional<std::string> retry_after;
  std::string body;
};

bool is_followed_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// curl hands over the status line, each header line and the blank line that ends the head, for
// interim 1xx responses too. Stopping at the end of a redirect's head spares reading its body, and
// stopping at the end of a head that announces more than the cap spares reading any of it.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& in = *static_cast<Incoming*>(user);
  const std::size_t length = size * count;
  try {
    if (!in.head.read(std::string_view(data, length))) return length;
    if (is_followed_redirect(in.head.status) && in.head.location) {
      in.stopped_for_redirect = true;
      return 0;
    }
    // 204 and 304 carry no body whatever length they name.
    const auto& announced = in.head.content_length;
    if (announced && in.head.status != 204 && in.head.status != 304) {
      if (*announced > in.max_body) {
        in.body_too_large = true;
        return 0;
      }
      in.body.reserve(*announced);
    }
  } catch (const std::exception&) {
    return 0;
  }
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& in = *static_cast<Incoming*>(user);
  const std::size_t length = size * count;
  if (length > in.max_body - in.body.size()) {
    in.body_too_large = true;
    return 0;
  }
  try {
    in.body.append(data, length);
  } catch (const std::exception&) {
    in.body_too_large = true;
    return 0;
  }
  return length;
}

// A header value may hold tabs and any byte from space upwards except DEL.
bool usable_in_header(std::string_view value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

void ensure_curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string sending_text(std::string_view url) {
  return "error sending request for url (" + text::clip_quoted(url) + ")";
}

unexpected<Error> sending_error(const Address& at) {
  return failure(ErrorCode::http_unreachable, sending_text(at.href));
}

unexpected<Error> timed_out(const Address& at) {
  return failure(ErrorCode::http_timeout, sending_text(at.href) + ": operation timed out");
}

unexpected<Error> too_large(const Address& at, std::size_t cap) {
  return failure(ErrorCode::http_too_large, "answer too large (" + size_limit_text(cap) +
                                                ") for url (" + text::clip_quoted(at.href) + ")");
}

long as_millis(std::chrono::nanoseconds d) {
  return static_cast<long>(std::chrono::ceil<std::chrono::milliseconds>(d).count());
}

class Exchange {
 public:
  Exchange(const Limits& limits, std::optional<std::string> bearer, Outgoing out)
      : limits_(limits), bearer_(std::move(bearer)), out_(std::move(out)) {}

  Result<Received> run(Address at) {
    const auto deadline = Clock::now() + limits_.total;
    CurlEasy easy(curl_easy_init());
    if (!easy) return sending_error(at);
    for (int redirects = 0;; ++redirects) {
      const auto remaining = deadline - Clock::now();
      if (remaining <= Clock::duration::zero()) return timed_out(at);

      Incoming in;
      in.max_body = limits_.max_body;
      CurlSlist headers;
      if (!prepare(easy.get(), at, remaining, headers, in)) return sending_error(at);
      const CURLcode code = curl_easy_perform(easy.get());

      if (in.stopped_for_redirect) {
        auto next = resolve_redirect(at, *in.head.location);
        if (!next || redirects == kMaxRedirects) {
          return failure(ErrorCode::http_redirect,
                         "error following redirect for url (" + text::clip_quoted(at.href) + ")");
        }
        follow(at, *next, in.head.status);
        at = std::move(*next);
        continue;
      }
      if (code != CURLE_OK) {
        // A time-out reads the same whether the head had arrived or not: the service was slow.
        if (in.body_too_large) return too_large(at, limits_.max_body);
        if (code == CURLE_OPERATION_TIMEDOUT) return timed_out(at);
        if (in.head.done) return failure(ErrorCode::http_decode, kUnreadableBody);
        return sending_error(at);
      }
      return Received{in.head.status, std::move(in.head.retry_after), std::move(in.body)};
    }
  }

 private:
  // Credentials stay with the address they were given for; 301, 302 and 303 turn a POST into a
  // GET without a body, 307 and 308 repeat it as it was.
  void follow(const Address& from, const Address& to, long status) {
    if (!same_host_and_port(from, to)) send_credentials_ = false;
    referer_ = referer_for(from, to);
    if (status == 301 || status == 302 || status == 303) {
      out_.post = false;
      out_.body.reset();
      out_.content_type.clear();
    }
  }

  bool prepare(CURL* h, const Address& at, Clock::duration remaining, CurlSlist& headers,
               Incoming& in) {
    curl_easy_reset(h);
    const long total_ms = std::max(1L, as_millis(remaining));
    const long connect_ms = std::min(total_ms, std::max(1L, as_millis(limits_.connect)));
    const ProxyChoice proxy = proxy_for_scheme(at.scheme);

    // The Accept value is ours rather than curl's default so it cannot drift with the library.
    bool ok =
        util::append_header(headers, "Accept: */*") && util::append_header(headers, "Expect:");
    if (bearer_ && send_credentials_) {
      ok = ok && util::append_header(headers, ("Authorization: Bearer " + *bearer_).c_str());
    }
    if (!out_.content_type.empty()) {
      ok = ok && util::append_header(headers, ("Content-Type: " + out_.content_type).c_str());
    }
    if (referer_) ok = ok && util::append_header(headers, ("Referer: " + *referer_).c_str());
    // A POST without a body says nothing of a type; curl would name a form.
    if (out_.post && out_.content_type.empty()) {
      ok = ok && util::append_header(headers, "Content-Type:");
    }
    if (!ok) return false;

    ok = curl_easy_setopt(h, CURLOPT_URL, at.href.c_str()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1)) ==
             CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, connect_ms) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, total_ms) == CURLE_OK &&
         // An empty proxy string also stops curl from reading the environment on its own.
         curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy.c_str()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.no_proxy.c_str()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, &on_header) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_HEADERDATA, &in) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_WRITEDATA, &in) == CURLE_OK;
    if (!ok) return false;
    if (!out_.post) return curl_easy_setopt(h, CURLOPT_HTTPGET, 1L) == CURLE_OK;
    const std::string& body = out_.body ? *out_.body : empty_;
    return curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) ==
               CURLE_OK &&
           curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK;
  }

  const Limits& limits_;
  const std::optional<std::string> bearer_;
  Outgoing out_;
  bool send_credentials_ = true;
  std::optional<std::string> referer_;
  const std::string empty_;
};

// The URL is checked before the token, and both before anything is sent.
template <typename MakeOutgoing>
Result<Received> send(const std::string& url, const std::optional<std::string>& bearer,
                      MakeOutgoing make_outgoing, const Limits& limits) {
  try {
    auto address = parse_request_url(url);
    if (!address) return unexpected<Error>(std::move(address.error()));
    if (bearer && !usable_in_header(*bearer)) {
      return failure(ErrorCode::http_invalid_request, "builder error");
    }
    ensure_curl_ready();
    return Exchange(limits, bearer, make_outgoing()).run(std::move(*address));
  } catch (const std::exception&) {
    return failure(ErrorCode::http_unreachable, sending_text(url));
  }
}

Outgoing json_body(const Json& body) {
  return Outgoing{true, serialize_json_body(body), "application/json"};
}

Outgoing form_body(const std::map<std::string, std::string>& form) {
  return Outgoing{true, encode_form(form), "application/x-www-form-urlencoded"};
}

Result<Json> by_reply_rule(Result<Received> received) {
  if (!received) return unexpected<Error>(std::move(received.error()));
  return apply_reply_rule(received->status, received->body);
}

}  // namespace

Result<Json> get_json(const std::string& url, const std::optional<std::string>& bearer,
                      const Limits& limits) {
  return by_reply_rule(send(
      url, bearer, [] { return Outgoing{}; }, limits));
}

Result<Json> post_json(const std::string& url, const std::optional<std::string>& bearer,
                       const Json& body, const Limits& limits) {
  return by_reply_rule(send(
      url, bearer, [&] { return json_body(body); }, limits));
}

Result<Json> post_form(const std::string& url, const std::optional<std::string>& bearer,
                       const std::map<std::string, std::string>& form, const Limits& limits) {
  return by_reply_rule(send(
      url, bearer, [&] { return form_body(form); }, limits));
}

Result<Answer> request(const Request& request, const Limits& limits) {
  auto received = send(
      request.url, request.bearer,
      [&] {
        if (request.method == Request::Method::get) return Outgoing{};
        if (request.json) return json_body(*request.json);
        if (request.form) return form_body(*request.form);
        return Outgoing{true, std::nullopt, {}};
      },
      limits);
  if (!received) return unexpected<Error>(std::move(received.error()));
  return apply_answer_rule(received->status, std::move(received->retry_after), received->body);
}

}  // namespace pellora::http
