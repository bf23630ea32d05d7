// Atlassian's API gateway, in front of Jira and Confluence: the bearer token and its scopes, the
// cloud id a call names, the accessible resources, and which sites the account reaches.
#pragma once
#include <httplib.h>

#include <cstdint>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "atlassian/store.hpp"
#include "core/service.hpp"

namespace pellora::sandbox::atlassian {

class Gateway {
 public:
  Gateway(Store& store, const Links& links) : store_(store), links_(links) {}

  // The scopes of the request's access token; nullopt (and the gateway's 401 written) when
  // there is no valid one. Any access token the sandbox minted passes until its `exp`.
  std::optional<std::vector<std::string>> token_scopes(const httplib::Request& req,
                                                       httplib::Response& res) const;
  bool authorised(const httplib::Request& req, httplib::Response& res) const {
    return token_scopes(req, res).has_value();
  }
  // The site a product call names (the route's first match), after the token, the site and the
  // scope were checked; null (and the refusal written) otherwise.
  const Site* gate(const httplib::Request& req, httplib::Response& res,
                   const std::string& scope) const;

  // GET /oauth/token/accessible-resources: the sites in an order drawn afresh for each request,
  // as Atlassian gives the list's order no meaning.
  void accessible_resources(const httplib::Request& req, httplib::Response& res);
  // `/_sandbox/sites`: which of the fixtures' sites the account reaches.
  ControlReply sites_control(const std::string& method, const Json& body);

 private:
  Store& store_;
  const Links& links_;
  // Seeds each request's order: a run's first seed is random, the rest follow from it.
  std::mt19937_64 seeds_{std::random_device{}()};
};

}  // namespace pellora::sandbox::atlassian
