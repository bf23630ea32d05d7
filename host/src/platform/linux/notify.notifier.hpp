// Desktop notifications through libnotify (the freedesktop notification server on the session
// bus).
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "pellora/notifier.hpp"

namespace pellora::linux_app {

// Receives one line for each notification the desktop could not show; stderr when not given.
using NotifyLog = std::function<void(const std::string& line)>;

std::unique_ptr<Notifier> make_libnotify_notifier(NotifyLog log = {});

}  // namespace pellora::linux_app
