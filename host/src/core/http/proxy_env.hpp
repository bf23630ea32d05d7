// The proxy for one request, taken from the environment the way command-line tools read it.
#pragma once
#include <string>
#include <string_view>

namespace pellora::http {

struct ProxyChoice {
  std::string proxy;     // empty: connect directly
  std::string no_proxy;  // hosts that bypass the proxy, comma-separated
};

// HTTP_PROXY or HTTPS_PROXY by scheme, else ALL_PROXY; NO_PROXY for the exceptions. Each is read
// in lower case first, then upper case; an empty variable counts as unset.
ProxyChoice proxy_for_scheme(std::string_view scheme);

}  // namespace pellora::http
