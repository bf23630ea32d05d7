// Graph's answers: its error object and its check of the bearer token.
#include "microsoft/graph.hpp"

#include <optional>

#include "core/clock.hpp"
#include "core/crypto.hpp"
#include "core/http.hpp"
#include "core/tokens.hpp"
#include "microsoft/account.hpp"

namespace pellora::sandbox::microsoft {

void graph_error(httplib::Response& res, int status, const std::string& code,
                 const std::string& message) {
  const std::string now = iso_seconds(SystemClock::now());
  reply_json(res,
             Json{{"error",
                   {{"code", code},
                    {"message", message},
                    {"innerError",
                     {{"date", now.substr(0, now.size() - 1)},
                      {"request-id", uuid_text(random_bytes(16))},
                      {"client-request-id", uuid_text(random_bytes(16))}}}}}},
             status, kGraphJson);
}

namespace {

// Why Graph refuses the request's bearer token; nullopt when it may pass.
std::optional<std::string> token_problem(const httplib::Request& req) {
  const std::string token = bearer_token(req);
  if (token.empty()) return "Access token is empty.";
  const std::size_t first = token.find('.'), last = token.rfind('.');
  if (first == std::string::npos || first == last) {
    return "IDX14100: JWT is not well formed, there are no dots (.).";
  }
  // The MAC holds only for a payload the sandbox wrote.
  const auto claims = sandbox_jwt_payload(token);
  if (!claims) return "Access token validation failure.";
  if (!claims->contains("exp") || !(*claims)["exp"].is_number_integer() ||
      (*claims)["exp"].get<long long>() <= unix_seconds(SystemClock::now())) {
    return "Access token has expired or is not yet valid.";
  }
  return std::nullopt;
}

}  // namespace

std::optional<Json> token_claims(const httplib::Request& req) {
  if (token_problem(req)) return std::nullopt;
  return sandbox_jwt_payload(bearer_token(req));
}

bool authorised(const Context& context, const httplib::Request& req, httplib::Response& res) {
  const auto problem = token_problem(req);
  if (!problem) return true;
  res.set_header("WWW-Authenticate", "Bearer realm=\"\", authorization_uri=\"" +
                                         context.base_url() +
                                         "/common/oauth2/authorize\", client_id=\"" +
                                         std::string(kGraphAudience) + "\"");
  graph_error(res, 401, "InvalidAuthenticationToken", *problem);
  return false;
}

}  // namespace pellora::sandbox::microsoft
