// The notification-area icon with its two-item menu.
#pragma once
#include <functional>
#include <string>

namespace pellora {

struct TrayActions {
  std::function<void()> show;
  std::function<void()> quit;
};

class Tray {
 public:
  virtual ~Tray() = default;
  // Puts the icon and its menu in the tray for the rest of the run; an error text on failure.
  virtual std::string create(TrayActions actions) = 0;
  // Removes whatever the icon left on disk; called on the way out.
  virtual void remove_files() = 0;
};

}  // namespace pellora
