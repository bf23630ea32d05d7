// Atlassian on loopback: the authorisation server (consent page, JSON token endpoint with the
// client secret, rotating refresh tokens) and the API host's calls the app makes (accessible
// resources, Jira issue search and comments, Confluence search and comments), over the sites in
// fixtures/atlassian.json, with each site's web pages for the links the replies carry. The
// routes are wired here; each part's work lives in atlassian/.
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "atlassian/confluence_json.hpp"
#include "atlassian/confluence_routes.hpp"
#include "atlassian/gateway.hpp"
#include "atlassian/items.hpp"
#include "atlassian/jira_json.hpp"
#include "atlassian/jira_routes.hpp"
#include "atlassian/sign_in.hpp"
#include "atlassian/site_pages.hpp"
#include "atlassian/store.hpp"
#include "providers.hpp"

namespace pellora::sandbox {
namespace {

namespace at = atlassian;

class Atlassian final : public Provider {
 public:
  explicit Atlassian(const Context& context)
      : links_(context),
        sign_in_(context, store_),
        gateway_(store_, links_),
        jira_json_(store_, links_),
        confluence_json_(store_, links_),
        jira_(store_, links_, gateway_, jira_json_),
        confluence_(store_, links_, gateway_, confluence_json_),
        pages_(store_),
        items_(store_, links_, jira_json_, confluence_json_) {}

  void reset(const FixtureClock& clock) override {
    store_.load(clock);
    sign_in_.reset();
    gateway_.reset_quota();
  }

  void install(Routes& routes) override {
    routes.get("/authorize", [this](const auto& req, auto& res) { sign_in_.authorize(req, res); });
    routes.post("/authorize", [this](const auto& req, auto& res) { sign_in_.decide(req, res); });
    routes.post("/oauth/token", [this](const auto& req, auto& res) { sign_in_.token(req, res); });
    routes.get("/oauth/token/accessible-resources",
               [this](const auto& req, auto& res) { gateway_.accessible_resources(req, res); });
    routes.get(R"(/ex/jira/([^/]+)/rest/api/3/search/jql)",
               [this](const auto& req, auto& res) { jira_.search(req, res); });
    routes.post(R"(/ex/jira/([^/]+)/rest/api/3/issue/([^/]+)/comment)",
                [this](const auto& req, auto& res) { jira_.comment(req, res); });
    routes.get(R"(/ex/confluence/([^/]+)/wiki/rest/api/search)",
               [this](const auto& req, auto& res) { confluence_.search(req, res); });
    routes.post(R"(/ex/confluence/([^/]+)/wiki/rest/api/content)",
                [this](const auto& req, auto& res) { confluence_.removed_content(req, res); });
    routes.post(R"(/ex/confluence/([^/]+)/wiki/api/v2/footer-comments)",
                [this](const auto& req, auto& res) { confluence_.footer_comment(req, res); });
    routes.any(R"(/ex/(jira|confluence)/.*)", [this](const auto& req, auto& res) {
      // The gateway passes a known site's request on; the product has no such resource.
      if (!gateway_.authorised(req, res)) return;
      res.status = 404;
      res.set_content("", "application/json");
    });
    routes.get(R"(/sites/([a-z0-9-]+)/browse/([A-Za-z0-9-]+))",
               [this](const auto& req, auto& res) { pages_.issue(req, res); });
    routes.get(
        R"(/sites/([a-z0-9-]+)/wiki/spaces/([A-Za-z0-9~]+)/(pages|blog/\d{4}/\d{2}/\d{2})/(\d+)(/[^?]*)?)",
        [this](const auto& req, auto& res) { pages_.content(req, res); });
    routes.get(R"(/avatars/[A-Za-z0-9-]+\.svg)", at::SitePages::avatar);
  }

  std::expected<Json, std::string> add_item(const Json& item) override { return items_.add(item); }

  Json items() const override { return items_.all(); }

  // `/_sandbox/limits`: the products' points quotas, and the refresh tokens' reuse leeway.
  ControlReply limits_control(const std::string& method, const Json& body) {
    Json quotas = body.is_object() ? body : Json::object();
    if (method == "POST" && body.is_object() && body.contains("refreshTokenReuse")) {
      const Json reuse = body["refreshTokenReuse"];
      const Json seconds = reuse.is_object() ? reuse.value("leewaySeconds", Json()) : Json();
      if (!reuse.is_object() || reuse.size() != 1 || !seconds.is_number_integer() ||
          seconds.get<long long>() < 0 || seconds.get<long long>() > 86400) {
        return control_error("`refreshTokenReuse.leewaySeconds` must be whole seconds, 0 to 86400");
      }
      quotas.erase("refreshTokenReuse");
    }
    ControlReply reply = gateway_.limits().control(method, quotas);
    if (reply.status != 200) return reply;
    if (method == "DELETE") sign_in_.reset_reuse_leeway();
    if (method == "POST" && body.contains("refreshTokenReuse")) {
      sign_in_.set_reuse_leeway(body["refreshTokenReuse"]["leewaySeconds"].get<long long>());
    }
    reply.body["refreshTokenReuse"] = Json{{"leewaySeconds", sign_in_.reuse_leeway().count()}};
    return reply;
  }

  std::optional<ControlReply> control(const std::string& method, const std::string& name,
                                      const Json& body) override {
    if (name == "tokens") return sign_in_.tokens_control(method, body);
    if (name == "sites") return gateway_.sites_control(method, body);
    if (name == "limits") return limits_control(method, body);
    return std::nullopt;
  }

 private:
  // The parts hold references to the store and to each other: declared in the order they are
  // made.
  at::Store store_;
  at::Links links_;
  at::SignIn sign_in_;
  at::Gateway gateway_;
  at::JiraJson jira_json_;
  at::ConfluenceJson confluence_json_;
  at::JiraRoutes jira_;
  at::ConfluenceRoutes confluence_;
  at::SitePages pages_;
  at::Items items_;
};

}  // namespace

std::unique_ptr<Provider> make_atlassian_provider(const Context& context) {
  return std::make_unique<Atlassian>(context);
}

}  // namespace pellora::sandbox
