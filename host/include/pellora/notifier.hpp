// Desktop notifications: one heading and one text, and what a click on one should do.
#pragma once
#include <functional>
#include <string>

namespace pellora {

class Notifier {
 public:
  // The token the desktop hands over with a click (empty when it gives none): presenting a window
  // with it lets the window manager pass the focus to us.
  using Activated = std::function<void(const std::string& activation_token)>;

  virtual ~Notifier() = default;
  // Runs on the main loop whenever the user clicks one of our notifications. Set once, on the
  // main loop, before the first show.
  virtual void set_activated(Activated activated) = 0;
  // Hands the notification over and returns at once; the desktop may show it later. A desktop
  // that cannot show it is the backend's to log: the caller never hears of it.
  virtual void show(const std::string& title, const std::string& body) = 0;
};

}  // namespace pellora
