// Request addresses: the caller's URL checked and normalised, redirect targets, Referer values.
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "pellora/error.hpp"

namespace pellora::http {

struct Address {
  std::string href;    // the serialised URL the request goes to
  std::string scheme;  // "http" or "https"
  std::string host;    // lower-case
  long port = 0;       // explicit, or the scheme's default
};

// The caller's URL as an address, or the builder failure (http.invalid_request) that refuses it.
Result<Address> parse_request_url(std::string_view input);

// A Location value resolved against the address that answered with it; nullopt when the target
// cannot be used (unparseable, or not http or https).
std::optional<Address> resolve_redirect(const Address& from, std::string_view location);

// The Referer a redirect from `from` to `to` carries: `from` without user name, password and
// fragment, and none at all when the redirect goes from https to http.
std::optional<std::string> referer_for(const Address& from, const Address& to);

bool same_host_and_port(const Address& a, const Address& b);

}  // namespace pellora::http
