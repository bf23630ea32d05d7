// The tray icon with its two-item menu, as a StatusNotifierItem.
#pragma once
#include <memory>

#include "pellora/tray.hpp"

namespace pellora::linux_app {
std::unique_ptr<Tray> make_ayatana_tray();
}
