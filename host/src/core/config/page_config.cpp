// Builds the page's service configuration from the build flavour.
#include "core/config/page_config.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "pellora/build_flavour.hpp"
#include "pellora/json.hpp"

namespace pellora {

namespace {

std::string text(std::string_view value) { return std::string(value); }

Json service_config() {
  const std::string microsoft_login = text(flavour::kMicrosoftLoginBaseUrl);
  const std::string graph = text(flavour::kMicrosoftGraphBaseUrl);
  return Json{
      // Test builds only: lets the end-to-end tests reach the connectors before any view does.
      {"automation", flavour::kAutomation},
      {"slack",
       {{"clientId", text(flavour::kSlackClientId)},
        {"authorizeUrl", text(flavour::kSlackBaseUrl) + "/oauth/v2/authorize"},
        {"apiBaseUrl", text(flavour::kSlackBaseUrl) + "/api"}}},
      {"outlook",
       {{"clientId", text(flavour::kMicrosoftClientId)},
        {"authorizeUrl", microsoft_login + "/common/oauth2/v2.0/authorize"},
        {"tokenUrl", microsoft_login + "/common/oauth2/v2.0/token"},
        {"graphBaseUrl", graph + "/v1.0"},
        // Scopes name Graph by its resource URI in both flavours; the sandbox accepts it as is.
        {"graphScopeUri", "https://graph.microsoft.com"}}},
      {"jira",
       {{"clientId", text(flavour::kAtlassianClientId)},
        {"authorizeUrl", text(flavour::kAtlassianAuthBaseUrl) + "/authorize"},
        {"apiBaseUrl", text(flavour::kAtlassianApiBaseUrl)},
        // The authorisation server names the API by its production host in both flavours.
        {"audience", "api.atlassian.com"},
        {"tokenExchangeUrl", text(flavour::kTokenExchangeUrl)}}},
  };
}

// Test builds only: the start-up benchmark's loopback observer, which the page pings once in the
// frame after Triage first shows its stored list. Compiled out of every other build; only a
// loopback http address is taken, so the page can tell nobody else.
void add_paint_observer(Json& config) {
  if constexpr (flavour::kAutomation) {
    const char* url = std::getenv("PELLORA_PAINT_OBSERVER");
    if (url && std::string_view(url).starts_with("http://127.0.0.1:")) {
      config["paintObserver"] = url;
    }
  } else {
    (void)config;
  }
}

}  // namespace

std::string page_config_script() {
  Json config = service_config();
  add_paint_observer(config);
  // JSON text is a valid JavaScript expression; dump() escapes every character that could end it.
  const std::string json = config.dump(-1, ' ', true);
  return "(() => {\n"
         "  const freeze = (o) => { Object.values(o).forEach((v) => typeof v === 'object' && "
         "freeze(v)); return Object.freeze(o); };\n"
         "  Object.defineProperty(window, '__PELLORA_CONFIG__', { value: freeze(" +
         json +
         "), writable: false, configurable: false, enumerable: false });\n"
         "})();";
}

}  // namespace pellora
