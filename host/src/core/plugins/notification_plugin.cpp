// Permission is always granted here, and notify answers before the desktop has shown anything:
// whether it could is the notifier's to log, never the page's to hear.
#include "core/plugins/notification_plugin.hpp"

#include "core/commands/args.hpp"

namespace pellora {

namespace {

class NotificationPlugin final : public Plugin {
 public:
  explicit NotificationPlugin(Notifier& notifier) : notifier_(notifier) {}
  std::string_view name() const override { return "notification"; }

  bool handle(std::string_view command, const Json& args, const Reply& reply) override {
    if (command == "is_permission_granted") {
      reply.ok(true);
    } else if (command == "request_permission") {
      reply.ok("granted");
    } else if (command == "notify") {
      notify(args, reply);
    } else {
      return false;
    }
    return true;
  }

 private:
  void notify(const Json& args, const Reply& reply) {
    const auto options = args::Reader("notify", args).fields("options");
    if (!options) return reply.fail(options.error());
    auto title = options->text("title");
    if (!title) return reply.fail(title.error());
    auto body = options->optional_text("body");
    if (!body) return reply.fail(body.error());
    notifier_.show(*title, body->value_or(""));
    reply.ok();
  }

  Notifier& notifier_;
};

}  // namespace

std::unique_ptr<Plugin> make_notification_plugin(Notifier& notifier) {
  return std::make_unique<NotificationPlugin>(notifier);
}

}  // namespace pellora
