// The opener plug-in: open_url, limited to the sign-in pages of the build flavour.
#pragma once
#include <memory>

#include "pellora/opener.hpp"
#include "pellora/plugin.hpp"

namespace pellora {
std::unique_ptr<Plugin> make_opener_plugin(Opener& opener);
}
