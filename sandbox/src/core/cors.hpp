// Cross-origin answers: the headers a provider puts on its answers and preflights, and the Fetch
// standard's rule for which requests a page may send without asking first.
#pragma once
#include <httplib.h>

#include <string>

namespace pellora::sandbox {

// What one provider answers a page on one path, exactly as it sends it. An empty field is a header
// it leaves out.
struct CorsPolicy {
  std::string allow_origin;    // Access-Control-Allow-Origin, e.g. "*"
  std::string allow_headers;   // Access-Control-Allow-Headers, a comma-separated list
  std::string allow_methods;   // Access-Control-Allow-Methods; empty allows only GET, HEAD, POST
  std::string expose_headers;  // Access-Control-Expose-Headers
  int preflight_status = 200;
};

// Whether a browser sends this request without a preflight (Fetch, "CORS-safelisted"): GET, HEAD
// or POST, and no header a page set beyond the safelisted ones, a Content-Type only of
// application/x-www-form-urlencoded, multipart/form-data or text/plain.
bool cors_simple(const httplib::Request& req);

// Whether a browser that got `policy`'s preflight answer goes on to send `req` and lets the page
// read the answer: a simple request always; otherwise its method and every header the page set must
// be among those the policy allows (a "*" never covers Authorization).
bool cors_permits(const CorsPolicy& policy, const httplib::Request& req);

// Applies a provider's policy to one request. A preflight (OPTIONS with
// Access-Control-Request-Method) is answered here, with the policy's headers whatever was asked:
// the browser, not the server, holds the asked-for headers against them; true is returned. Any
// other request gets the headers when it carries no Origin (not a page's: the provider sends them
// on every answer) or when a browser would have let the page send it; a page's request that its
// preflight would have stopped gets none, so the page cannot read the answer, as in a browser that
// never sent it.
bool apply_cors(const CorsPolicy& policy, const httplib::Request& req, httplib::Response& res);

}  // namespace pellora::sandbox
