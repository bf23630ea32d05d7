// Registered so that the plug-in order is fixed from the start; its commands land with the
// notification work, until then they answer "not found".
#include "core/plugins/notification_plugin.hpp"

namespace pellora {

namespace {
class NotificationPlugin final : public Plugin {
 public:
  std::string_view name() const override { return "notification"; }
  bool handle(std::string_view, const Json&, const Reply&) override { return false; }
};
}  // namespace

std::unique_ptr<Plugin> make_notification_plugin() {
  return std::make_unique<NotificationPlugin>();
}

}  // namespace pellora
