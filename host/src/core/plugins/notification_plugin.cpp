// Permission is always granted here, and notify answers before the desktop has shown anything:
// whether it could is the notifier's to log, never the page's to hear.
#include "core/plugins/notification_plugin.hpp"

#include <string>
#include <utility>

#include "core/commands/args.hpp"
#include "core/commands/entry.hpp"

namespace pellora {

namespace {

struct Notification {
  std::string title;
  std::string body;
};

// "invalid args `options` for command `notify`: missing field `title`" and the like.
Result<Notification> decode_notify(const args::Reader& r) {
  const auto options = r.fields("options");
  if (!options) return unexpected<Error>(options.error());
  auto title = options->text("title");
  if (!title) return unexpected<Error>(std::move(title.error()));
  auto body = options->optional_text("body");
  if (!body) return unexpected<Error>(std::move(body.error()));
  return Notification{std::move(*title), body->value_or("")};
}

// The notifier belongs to the main loop; showing hands the notification over and returns at once.
class NotificationPlugin final : public Plugin {
 public:
  explicit NotificationPlugin(Notifier& notifier) : notifier_(notifier) {}
  std::string_view name() const override { return "notification"; }

  std::vector<Command> commands() override {
    Notifier& notifier = notifier_;
    std::vector<Command> table;
    table.push_back(
        entry("is_permission_granted", Runs::main_loop, [] { return Result<Json>(true); }));
    table.push_back(
        entry("request_permission", Runs::main_loop, [] { return Result<Json>("granted"); }));
    table.push_back(entry("notify", Runs::main_loop, decode_notify, [&notifier](Notification n) {
      notifier.show(n.title, n.body);
      return Result<void>();
    }));
    return table;
  }

 private:
  Notifier& notifier_;
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin(Notifier& notifier) {
  return std::make_unique<NotificationPlugin>(notifier);
}

}  // namespace pellora
