// Which providers the sandbox runs, on which ports (the app's sandbox flavour has the same).
#include "providers.hpp"

#include "core/sandbox.hpp"

namespace pellora::sandbox {

const std::vector<ServiceSpec>& service_specs() {
  static const std::vector<ServiceSpec> specs = {
      {"slack", 17701, make_slack_provider},
      {"microsoft", 17702, make_microsoft_provider},
      {"atlassian",
       17703,
       make_atlassian_provider,
       {{"client-secret", "PELLORA_SANDBOX_ATLASSIAN_SECRET",
         "the Atlassian app's client secret (none: a random one, which refuses every client)"},
        {"client-secret-2", "PELLORA_SANDBOX_ATLASSIAN_SECRET_2",
         "the second Atlassian app's client secret (none: a random one, which refuses it)"}}},
      {"model", 17705, make_model_provider},
  };
  return specs;
}

}  // namespace pellora::sandbox
