// The connectors' service configuration as the page reads it: a script that runs before the UI's
// own.
#pragma once
#include <string>

namespace pellora {

// Defines a frozen `window.__PELLORA_CONFIG__` with each connector's client identifier and service
// addresses for this build's flavour. The values are compiled in; the page cannot change them.
std::string page_config_script();

}  // namespace pellora
