// The notification-area icon with its two-item menu, and the count of what waits for the user.
#pragma once
#include <cstdint>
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
  // Says how many things wait for the user, in the tooltip and, where the tray shows one, the
  // label beside the icon. Main loop only; a count given before `create` shows once it is there.
  virtual void show_waiting(std::uint64_t count) = 0;
  // Removes whatever the icon left on disk; called on the way out.
  virtual void remove_files() = 0;
};

}  // namespace pellora
