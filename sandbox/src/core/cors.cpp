// The Fetch standard's cross-origin rules, held against one provider's policy.
#include "core/cors.hpp"

#include <algorithm>
#include <array>
#include <string_view>
#include <vector>

#include "core/text.hpp"

namespace pellora::sandbox {
namespace {

// Headers the browser itself sets (Fetch's forbidden request headers, with User-Agent, which
// browsers still set themselves), and the peer's address that httplib files among the headers: none
// is a header the page asked for.
bool set_by_browser(const std::string& name) {
  static constexpr std::array<std::string_view, 25> kNames = {"accept-charset",
                                                              "accept-encoding",
                                                              "access-control-request-headers",
                                                              "access-control-request-method",
                                                              "connection",
                                                              "content-length",
                                                              "cookie",
                                                              "cookie2",
                                                              "date",
                                                              "dnt",
                                                              "expect",
                                                              "host",
                                                              "keep-alive",
                                                              "origin",
                                                              "referer",
                                                              "set-cookie",
                                                              "te",
                                                              "trailer",
                                                              "transfer-encoding",
                                                              "upgrade",
                                                              "via",
                                                              "user-agent",
                                                              "remote_addr",
                                                              "remote_port",
                                                              "local_addr"};
  return name.starts_with("sec-") || name.starts_with("proxy-") || name == "local_port" ||
         std::find(kNames.begin(), kNames.end(), name) != kNames.end();
}

bool simple_content_type(const std::string& value) {
  const std::string essence =
      lower(trim_spaces(std::string_view(value).substr(0, value.find(';'))));
  return essence == "application/x-www-form-urlencoded" || essence == "multipart/form-data" ||
         essence == "text/plain";
}

// A header the page set that a browser would have to ask the server about first.
bool needs_preflight(const std::string& name, const std::string& value) {
  if (set_by_browser(name)) return false;
  if (name == "content-type") return !simple_content_type(value);
  return name != "accept" && name != "accept-language" && name != "content-language" &&
         name != "range";
}

bool simple_method(const std::string& method) {
  return method == "GET" || method == "HEAD" || method == "POST";
}

bool listed(const std::string& list, const std::string& name) {
  const std::vector<std::string> names = split_trimmed(list, ',');
  return std::any_of(names.begin(), names.end(),
                     [&](const std::string& entry) { return lower(entry) == name; });
}

}  // namespace

bool cors_simple(const httplib::Request& req) {
  if (!simple_method(req.method)) return false;
  return std::none_of(req.headers.begin(), req.headers.end(), [](const auto& header) {
    return needs_preflight(lower(header.first), header.second);
  });
}

bool cors_permits(const CorsPolicy& policy, const httplib::Request& req) {
  if (policy.allow_origin.empty()) return false;
  if (cors_simple(req)) return true;
  // Methods compare exactly (Fetch); "*" allows any of them.
  const bool method_allowed =
      simple_method(req.method) || policy.allow_methods == "*" ||
      std::ranges::count(split_trimmed(policy.allow_methods, ','), req.method) > 0;
  if (!method_allowed) return false;
  return std::all_of(req.headers.begin(), req.headers.end(), [&](const auto& header) {
    const std::string name = lower(header.first);
    if (!needs_preflight(name, header.second)) return true;
    if (policy.allow_headers == "*" && name != "authorization") return true;
    return listed(policy.allow_headers, name);
  });
}

bool apply_cors(const CorsPolicy& policy, const httplib::Request& req, httplib::Response& res) {
  auto add_headers = [&] {
    if (!policy.allow_origin.empty()) {
      res.set_header("Access-Control-Allow-Origin", policy.allow_origin);
    }
    if (!policy.allow_headers.empty()) {
      res.set_header("Access-Control-Allow-Headers", policy.allow_headers);
    }
    if (!policy.allow_methods.empty()) {
      res.set_header("Access-Control-Allow-Methods", policy.allow_methods);
    }
    if (!policy.expose_headers.empty()) {
      res.set_header("Access-Control-Expose-Headers", policy.expose_headers);
    }
  };
  if (req.method == "OPTIONS" && req.has_header("Access-Control-Request-Method")) {
    add_headers();
    res.status = policy.preflight_status;
    res.set_content("", "text/plain");
    return true;
  }
  if (!req.has_header("Origin") || cors_permits(policy, req)) add_headers();
  return false;
}

}  // namespace pellora::sandbox
