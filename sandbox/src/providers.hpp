// The providers the sandbox stands in for: one file of routes each.
#pragma once
#include <memory>

#include "core/service.hpp"

namespace pellora::sandbox {

std::unique_ptr<Provider> make_slack_provider(const Context& context);
std::unique_ptr<Provider> make_microsoft_provider(const Context& context);
std::unique_ptr<Provider> make_atlassian_provider(const Context& context);
// A local language model server: the reply drafts' chat completions.
std::unique_ptr<Provider> make_model_provider(const Context& context);

}  // namespace pellora::sandbox
