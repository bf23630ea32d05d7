// Proxy settings from HTTP_PROXY, HTTPS_PROXY, ALL_PROXY and NO_PROXY in either case.
#include "core/http/proxy_env.hpp"

#include <cstdlib>
#include <initializer_list>

namespace pellora::http {
namespace {

std::string first_set(std::initializer_list<const char*> names) {
  for (const char* name : names) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

ProxyChoice proxy_for_scheme(std::string_view scheme) {
  ProxyChoice choice;
  if (scheme == "https") {
    choice.proxy = first_set({"https_proxy", "HTTPS_PROXY"});
  } else {
    choice.proxy = first_set({"http_proxy", "HTTP_PROXY"});
  }
  if (choice.proxy.empty()) choice.proxy = first_set({"all_proxy", "ALL_PROXY"});
  choice.no_proxy = first_set({"no_proxy", "NO_PROXY"});
  return choice;
}

}  // namespace pellora::http
