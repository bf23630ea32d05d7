// The tray icon with its two-item menu, as a StatusNotifierItem.
#pragma once
#include <functional>
#include <string>

namespace pellora::linux_app {

struct TrayActions {
  std::function<void()> show;
  std::function<void()> quit;
};

// Builds the icon and menu and puts them in the tray. Returns an error text on failure.
std::string create_tray(TrayActions actions);

}  // namespace pellora::linux_app
