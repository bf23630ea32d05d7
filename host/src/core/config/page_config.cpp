// Builds the page's service configuration from the build flavour.
#include "core/config/page_config.hpp"

#include <cstdlib>
#include <string>
#include <string_view>

#include "pellora/build_flavour.hpp"
#include "pellora/json.hpp"

namespace pellora {

namespace {

// Each source's configuration under its id, as its file in host/sources/ wrote it. Test builds
// also let the end-to-end tests reach the connectors before any view does.
Json service_config() {
  Json config = Json::object();
  config["automation"] = flavour::kAutomation;
  for (const auto& source : flavour::kSources) {
    config[std::string(source.id)] = Json::parse(source.page_config);
  }
  return config;
}

// Where reply drafting starts out, before the user names a server: the sandbox's model stand-in in
// a build made to try Pellora without accounts, else a model server on this computer at the port
// such servers commonly take, so nothing leaves the machine unless the user points it elsewhere.
// No model is named for a user's build: only the user knows what their server holds.
Json drafting_defaults() {
  if constexpr (flavour::kServices == "sandbox") {
    return Json{{"baseUrl", "http://127.0.0.1:17705/v1"}, {"model", "pellora-sandbox-model"}};
  } else {
    return Json{{"baseUrl", "http://127.0.0.1:8080/v1"}, {"model", ""}};
  }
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

// Test builds only: a poll interval shorter than the five minutes users get, so the tests and the
// soak benchmark can drive hundreds of polls.
void add_poll_interval(Json& config) {
  if constexpr (flavour::kAutomation) {
    const char* text = std::getenv("PELLORA_POLL_INTERVAL_MS");
    const long ms = text ? std::strtol(text, nullptr, 10) : 0;
    if (ms > 0) config["pollIntervalMs"] = ms;
  } else {
    (void)config;
  }
}

}  // namespace

std::string page_config_script() {
  Json config = service_config();
  config["drafting"] = drafting_defaults();
  add_paint_observer(config);
  add_poll_interval(config);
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
