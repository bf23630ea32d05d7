// The default browser through GIO.
#pragma once
#include <memory>

#include "pellora/opener.hpp"

namespace pellora::linux_app {
std::unique_ptr<Opener> make_gio_opener();
}
