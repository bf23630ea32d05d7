// The notification plug-in: desktop notifications for the page.
#pragma once
#include <memory>

#include "pellora/notifier.hpp"
#include "pellora/plugin.hpp"

namespace pellora {
std::unique_ptr<Plugin> make_notification_plugin(Notifier& notifier);
}
