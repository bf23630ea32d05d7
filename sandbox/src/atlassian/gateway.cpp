// Atlassian's API gateway: tokens, scopes and sites, before a product sees the request.
#include "atlassian/gateway.hpp"

#include <algorithm>
#include <chrono>

#include "core/text.hpp"
#include "core/tokens.hpp"

namespace pellora::sandbox::atlassian {
namespace {

// The API gateway's own refusals, before a product sees the request.
void gateway_error(httplib::Response& res, int status, const std::string& message) {
  reply_json(res, Json{{"code", status}, {"message", message}}, status);
}

// Since March 2026 every OAuth 2.0 (3LO) app has an hourly points quota per product, shared by all
// its users and sites: 65,000 points in the global pool (Jira's and Confluence's "Rate limiting"
// pages, points-based quota).
const Limits::Values kQuotas = {{"jira", {{"points", 65000}, {"windowSeconds", 3600}}},
                                {"confluence", {{"points", 65000}, {"windowSeconds", 3600}}}};

}  // namespace

Gateway::Gateway(Store& store, const Links& links)
    : store_(store), links_(links), limits_(kQuotas) {}

Gateway::Spent& Gateway::spent(const std::string& client_id, const std::string& product) {
  Spent& s = spent_[client_id + "/" + product];
  const auto window = std::chrono::seconds(limits_.get(product, "windowSeconds"));
  const TimePoint now = SystemClock::now();
  if (s.window_start == TimePoint{} || now - s.window_start >= window) s = Spent{now, 0};
  return s;
}

std::optional<std::vector<std::string>> Gateway::token_scopes(const httplib::Request& req,
                                                              httplib::Response& res) const {
  const auto claims = sandbox_jwt_payload(bearer_token(req));
  const Json exp = claims ? claims->value("exp", Json()) : Json();
  if (!claims || claims->value("refresh", false) || !claims->value("scope", Json()).is_string() ||
      !exp.is_number_integer() || exp.get<long long>() <= unix_seconds(SystemClock::now()) ||
      store_.revoked_families.contains(claims->value("fam", claims->value("jti", "")))) {
    gateway_error(res, 401, "Unauthorized");
    return std::nullopt;
  }
  return split(claims->value("scope", ""), ' ');
}

const Site* Gateway::gate(const httplib::Request& req, httplib::Response& res,
                          const std::string& scope, const std::string& product) {
  const auto scopes = token_scopes(req, res);
  if (!scopes) return nullptr;
  const std::string cloud_id = req.matches[1];
  const Site* site = store_.find_site(cloud_id);
  if (site == nullptr || site->id != cloud_id || !store_.reaches(site->id)) {
    reply_json(res, Json{{"errorMessage", "Site temporarily unavailable"}}, 404);
    return nullptr;
  }
  if (std::find(scopes->begin(), scopes->end(), scope) == scopes->end()) {
    gateway_error(res, 401, "Unauthorized; scope does not match");
    return nullptr;
  }
  const std::string client_id = sandbox_jwt_payload(bearer_token(req))->value("client_id", "");
  const Spent& s = spent(client_id, product);
  const long long quota = limits_.get(product, "points");
  if (s.points >= quota) {
    // The headers the rate-limiting pages list for a quota 429; they document no body, so the
    // gateway's own error object carries it.
    const TimePoint reset =
        s.window_start + std::chrono::seconds(limits_.get(product, "windowSeconds"));
    const auto wait = std::chrono::ceil<std::chrono::seconds>(reset - SystemClock::now()).count();
    res.set_header("Retry-After", std::to_string(std::max<long long>(1, wait)));
    res.set_header("X-RateLimit-Reset", utc_text(reset, "%Y-%m-%dT%H:%MZ"));
    res.set_header("X-RateLimit-Limit", std::to_string(quota));
    res.set_header("X-RateLimit-Remaining", "0");
    res.set_header("X-RateLimit-NearLimit", "true");
    res.set_header("RateLimit-Reason", product + "-quota-global-based");
    gateway_error(res, 429, "Rate limit exceeded");
    return nullptr;
  }
  return site;
}

void Gateway::charge(const httplib::Request& req, httplib::Response& res,
                     const std::string& product, long long objects_read) {
  const auto claims = sandbox_jwt_payload(bearer_token(req));
  if (!claims) return;
  Spent& s = spent(claims->value("client_id", ""), product);
  s.points += 1 + objects_read;
  const long long quota = limits_.get(product, "points");
  if ((quota - s.points) * 5 < quota) res.set_header("X-RateLimit-NearLimit", "true");
}

void Gateway::accessible_resources(const httplib::Request& req, httplib::Response& res) {
  const auto scopes = token_scopes(req, res);
  if (!scopes) return;
  Json granted = Json::array();
  for (const std::string& s : *scopes) {
    if (s != "offline_access") granted.push_back(s);
  }
  std::vector<std::string> order = store_.accessible;
  std::mt19937_64 shuffle(seeds_());
  std::shuffle(order.begin(), order.end(), shuffle);
  Json out = Json::array();
  for (const std::string& id : order) {
    const Site* s = store_.find_site(id);
    out.push_back(Json{{"id", s->id},
                       {"url", links_.site(*s)},
                       {"name", s->name},
                       {"scopes", granted},
                       {"avatarUrl", links_.avatar(s->id)}});
  }
  reply_json(res, out);
}

ControlReply Gateway::sites_control(const std::string& method, const Json& body) {
  if (method == "DELETE") {
    store_.accessible.clear();
    for (const Site& s : store_.sites) store_.accessible.push_back(s.id);
  }
  if (method == "POST") {
    if (!body.is_object() || !body.contains("ids") || !body["ids"].is_array()) {
      return control_error("`ids` must be a list of the fixtures' cloud ids");
    }
    std::vector<std::string> ids;
    for (const Json& id : body["ids"]) {
      if (!id.is_string() || store_.find_site(id.get<std::string>()) == nullptr) {
        return control_error("`ids` must be a list of the fixtures' cloud ids");
      }
      ids.push_back(store_.find_site(id.get<std::string>())->id);
    }
    store_.accessible = ids;
  }
  return ControlReply{200, Json{{"ids", store_.accessible}}};
}

}  // namespace pellora::sandbox::atlassian
