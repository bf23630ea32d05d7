// The token endpoint call on libcurl.
#include "upstream.hpp"

#include <exception>
#include <mutex>

#include "util/curl.hpp"

namespace pellora::token_exchange {
namespace {

struct Received {
  std::string body;
  std::size_t max_body = 0;
  bool too_large = false;
};

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& in = *static_cast<Received*>(user);
  const std::size_t length = size * count;
  if (length > in.max_body - in.body.size()) {
    in.too_large = true;
    return 0;
  }
  try {
    in.body.append(data, length);
  } catch (const std::exception&) {
    in.too_large = true;
    return 0;
  }
  return length;
}

void ensure_curl_ready() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

std::expected<UpstreamReply, UpstreamFailure> post_json(const std::string& url,
                                                        const std::string& body,
                                                        const UpstreamLimits& limits) {
  ensure_curl_ready();
  const util::CurlEasy easy(curl_easy_init());
  util::CurlSlist headers;
  if (!easy || !util::append_header(headers, "Content-Type: application/json") ||
      !util::append_header(headers, "Accept: application/json") ||
      // No "Expect: 100-continue" round trip for a body this small.
      !util::append_header(headers, "Expect:")) {
    return std::unexpected(UpstreamFailure::unreachable);
  }
  Received in;
  in.max_body = limits.max_body;
  CURL* h = easy.get();
  const bool ok =
      curl_easy_setopt(h, CURLOPT_URL, url.c_str()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count())) ==
          CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.total.count())) ==
          CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_USERAGENT, "pellora-token-exchange/" PELLORA_VERSION) ==
          CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_POST, 1L) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size())) ==
          CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data()) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, &on_body) == CURLE_OK &&
      curl_easy_setopt(h, CURLOPT_WRITEDATA, &in) == CURLE_OK;
  if (!ok) return std::unexpected(UpstreamFailure::unreachable);

  const CURLcode code = curl_easy_perform(h);
  if (in.too_large) return std::unexpected(UpstreamFailure::too_large);
  if (code == CURLE_OPERATION_TIMEDOUT) return std::unexpected(UpstreamFailure::timed_out);
  if (code != CURLE_OK) return std::unexpected(UpstreamFailure::unreachable);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  return UpstreamReply{status, std::move(in.body)};
}

}  // namespace pellora::token_exchange
