// URL handling on libcurl's parser, with the clean-up browsers apply to typed addresses first.
#include "core/http/address.hpp"

#include <cstdlib>

#include "core/text/clip.hpp"
#include "util/curl.hpp"

namespace pellora::http {
namespace {

using util::CurlUrl;

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// The scheme before the first ":", or empty when the text does not start with one.
std::string scheme_of(std::string_view url) {
  if (url.empty() || !is_alpha(url[0])) return {};
  for (std::size_t i = 1; i < url.size(); ++i) {
    const char c = url[i];
    if (c == ':') return ascii_lower(url.substr(0, i));
    if (!is_alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return {};
  }
  return {};
}

// Leading and trailing C0 controls and spaces go, tabs and line breaks inside go, and in the path,
// query and fragment every control, space and non-ASCII byte is percent-encoded, so the address
// that reaches the wire is the one a browser would send. The authority is left as typed: a space
// or control there makes the URL unusable.
std::optional<std::string> clean_url(std::string_view raw) {
  std::size_t begin = 0;
  std::size_t end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string trimmed;
  for (const char c : raw.substr(begin, end - begin)) {
    if (c != '\t' && c != '\n' && c != '\r') trimmed += c;
  }

  std::size_t authority_begin = std::string::npos;
  const std::string scheme = scheme_of(trimmed);
  if (!scheme.empty() && trimmed.compare(scheme.size() + 1, 2, "//") == 0) {
    authority_begin = scheme.size() + 3;
  } else if (scheme.empty() && trimmed.starts_with("//")) {
    authority_begin = 2;
  }
  std::size_t rest_begin = 0;
  if (authority_begin != std::string::npos) {
    rest_begin = trimmed.find_first_of("/?#", authority_begin);
    if (rest_begin == std::string::npos) rest_begin = trimmed.size();
    for (std::size_t i = authority_begin; i < rest_begin; ++i) {
      const auto byte = static_cast<unsigned char>(trimmed[i]);
      if (byte <= 0x20 || byte == 0x7F) return std::nullopt;
    }
  }

  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out = trimmed.substr(0, rest_begin);
  for (std::size_t i = rest_begin; i < trimmed.size(); ++i) {
    const auto byte = static_cast<unsigned char>(trimmed[i]);
    if (byte <= 0x20 || byte >= 0x7F) {
      out += '%';
      out += kHex[byte >> 4];
      out += kHex[byte & 0x0F];
    } else {
      out += trimmed[i];
    }
  }
  return out;
}

// Fills an address from a parsed URL handle; host names compare without regard to case.
std::optional<Address> to_address(const CurlUrl& url) {
  const auto host = util::url_part(url, CURLUPART_HOST);
  if (!host) return std::nullopt;
  const std::string lower_host = ascii_lower(*host);
  if (lower_host != *host &&
      curl_url_set(url.get(), CURLUPART_HOST, lower_host.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  const auto scheme = util::url_part(url, CURLUPART_SCHEME);
  const auto port = util::url_part(url, CURLUPART_PORT, CURLU_DEFAULT_PORT);
  const auto href = util::url_part(url, CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
  if (!scheme || !port || !href) return std::nullopt;
  return Address{*href, *scheme, lower_host, std::strtol(port->c_str(), nullptr, 10)};
}

bool is_web_scheme(std::string_view scheme) { return scheme == "http" || scheme == "https"; }

}  // namespace

Result<Address> parse_request_url(std::string_view input) {
  const auto refused = [](std::string text) {
    return failure(ErrorCode::http_invalid_request, std::move(text));
  };
  const auto cleaned = clean_url(input);
  const std::string scheme = cleaned ? scheme_of(*cleaned) : std::string();
  if (!cleaned || scheme.empty()) return refused("builder error");

  CurlUrl url(curl_url());
  if (!url) return refused("builder error");
  const bool parsed = curl_url_set(url.get(), CURLUPART_URL, cleaned->c_str(),
                                   CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  if (!is_web_scheme(scheme)) {
    const auto href =
        parsed ? util::url_part(url, CURLUPART_URL, CURLU_NO_DEFAULT_PORT) : std::nullopt;
    return refused("builder error for url (" + text::clip_quoted(href.value_or(*cleaned)) + ")");
  }
  if (!parsed) return refused("builder error");
  auto address = to_address(url);
  if (!address) return refused("builder error");
  return std::move(*address);
}

std::optional<Address> resolve_redirect(const Address& from, std::string_view location) {
  const auto cleaned = clean_url(location);
  if (!cleaned) return std::nullopt;
  CurlUrl url(curl_url());
  if (!url) return std::nullopt;
  if (curl_url_set(url.get(), CURLUPART_URL, from.href.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  if (curl_url_set(url.get(), CURLUPART_URL, cleaned->c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    return std::nullopt;
  }
  auto address = to_address(url);
  if (!address || !is_web_scheme(address->scheme)) return std::nullopt;
  return address;
}

std::optional<std::string> referer_for(const Address& from, const Address& to) {
  if (from.scheme == "https" && to.scheme == "http") return std::nullopt;
  CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, from.href.c_str(), 0) != CURLUE_OK) {
    return std::nullopt;
  }
  curl_url_set(url.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(url.get(), CURLUPART_FRAGMENT, nullptr, 0);
  return util::url_part(url, CURLUPART_URL, CURLU_NO_DEFAULT_PORT);
}

bool same_host_and_port(const Address& a, const Address& b) {
  return a.host == b.host && a.port == b.port;
}

}  // namespace pellora::http
