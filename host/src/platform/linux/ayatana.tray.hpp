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

// Removes the icon file written for the tray host; called on the way out.
void remove_tray_icon_files();

}  // namespace pellora::linux_app
