// Atlassian's API gateway, in front of Jira and Confluence: the bearer token and its scopes, the
// cloud id a call names, the accessible resources, which sites the account reaches, and each
// app's hourly points quota per product, shared by all its users and sites.
#pragma once
#include <httplib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "atlassian/store.hpp"
#include "core/limits.hpp"
#include "core/service.hpp"

namespace pellora::sandbox::atlassian {

class Gateway {
 public:
  Gateway(Store& store, const Links& links);

  // The scopes of the request's access token; nullopt (and the gateway's 401 written) when
  // there is no valid one. Any access token the sandbox minted passes until its `exp`, unless
  // its sign-in's refresh tokens were revoked.
  std::optional<std::vector<std::string>> token_scopes(const httplib::Request& req,
                                                       httplib::Response& res) const;
  bool authorised(const httplib::Request& req, httplib::Response& res) const {
    return token_scopes(req, res).has_value();
  }
  // The site a product call names (the route's first match), after the token, the site, the
  // scope and the app's points quota for the product ("jira" or "confluence") were checked; null
  // (and the refusal written) otherwise.
  const Site* gate(const httplib::Request& req, httplib::Response& res, const std::string& scope,
                   const std::string& product);
  // Counts an answered call's points against its app's quota: 1 for the call, and for a read 1
  // more per object it returned. Marks the answer when less than a fifth of the quota is left.
  void charge(const httplib::Request& req, httplib::Response& res, const std::string& product,
              long long objects_read);

  // GET /oauth/token/accessible-resources: the sites in an order drawn afresh for each request,
  // as Atlassian gives the list's order no meaning.
  void accessible_resources(const httplib::Request& req, httplib::Response& res);
  // `/_sandbox/sites`: which of the fixtures' sites the account reaches.
  ControlReply sites_control(const std::string& method, const Json& body);
  // The quotas as `/_sandbox/limits` shows and lowers them.
  Limits& limits() { return limits_; }
  // Quotas back to the documented values, nothing counted.
  void reset_quota() {
    limits_.reset();
    spent_.clear();
  }

 private:
  // Points an app has spent in the current window of one product's quota.
  struct Spent {
    TimePoint window_start;
    long long points = 0;
  };
  Spent& spent(const std::string& client_id, const std::string& product);

  Store& store_;
  const Links& links_;
  Limits limits_;
  std::map<std::string, Spent> spent_;  // by client id and product
  // Seeds each request's order: a run's first seed is random, the rest follow from it.
  std::mt19937_64 seeds_{std::random_device{}()};
};

}  // namespace pellora::sandbox::atlassian
