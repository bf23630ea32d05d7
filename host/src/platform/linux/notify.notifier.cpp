// libnotify on a worker with a main context of its own: showing is a synchronous D-Bus call that
// waits as long as the server takes (25 s when it never answers), so the main loop never makes it.
#include "platform/linux/notify.notifier.hpp"

#include <libnotify/notify.h>
#include <pthread.h>

#include <algorithm>
#include <iostream>
#include <map>
#include <mutex>
#include <thread>

#include "core/config/app_config.hpp"
#include "platform/linux/glib.main_loop.hpp"
#include "util/gobject_ptr.hpp"

namespace pellora::linux_app {

namespace {

// The action a server invokes when the notification itself is clicked.
constexpr const char* kDefaultAction = "default";

// What the notifier and its worker share: outlives both while a posted closure holds it.
struct Shared {
  Notifier::Activated activated;  // set and called on the main loop only
  NotifyLog log;                  // called on the worker only
};

// Touched on the worker thread only.
struct Worker {
  std::shared_ptr<Shared> shared;
  // A notification is kept until the server says it closed: one let go earlier no longer hears
  // its clicks, as libnotify listens per notification object.
  std::map<NotifyNotification*, glib::Ref<NotifyNotification>> held;
};

void on_default_action(NotifyNotification* notification, char*, gpointer data) {
  const auto* worker = static_cast<Worker*>(data);
  // The token is only readable while the action runs.
  const char* token = notify_notification_get_activation_token(notification);
  post_to_main([shared = worker->shared, token = std::string(token ? token : "")] {
    if (shared->activated) shared->activated(token);
  });
}

void on_closed(NotifyNotification* notification, gpointer data) {
  // libnotify holds its own reference while the signal runs.
  static_cast<Worker*>(data)->held.erase(notification);
}

// Whether the server reads the body as markup: it says so in its capabilities. Asked on each show
// (on this worker), as the server may be replaced while we run. Asked over the bus directly:
// libnotify's own query prints a warning of its own when no server runs, and the show that
// follows reports that case once, in our log.
bool server_reads_body_markup() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return false;
  const auto held = glib::Ref<GDBusConnection>::adopt(bus);
  const glib::Owned<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
      bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.freedesktop.Notifications", "GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"),
      G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr));
  if (!reply) return false;
  const glib::Owned<GVariant, g_variant_unref> caps(g_variant_get_child_value(reply.get(), 0));
  gsize count = 0;
  const glib::Owned<const gchar*, g_free> names(g_variant_get_strv(caps.get(), &count));
  for (gsize i = 0; i < count; ++i) {
    if (g_strcmp0(names.get()[i], "body-markup") == 0) return true;
  }
  return false;
}

// The texts come from other people (authors, channels, subjects): on a server that reads markup
// they are escaped, so a name like "<a href=…>" shows as those characters rather than as a link,
// and a bare "&" cannot make the server refuse the body. The summary is plain text in the
// protocol and goes as it is; escaping it would show "&amp;" on servers that follow it.
std::string body_as_text(const std::string& body) {
  if (body.empty() || !server_reads_body_markup()) return body;
  const glib::Owned<char, g_free> escaped(
      g_markup_escape_text(body.c_str(), static_cast<gssize>(body.size())));
  return escaped.get();
}

void show_on_worker(Worker& worker, const std::string& title, const std::string& body) {
  const std::string app_name(config::kProductName);
  const std::string app_icon(config::kIdentifier);
  if (!notify_is_initted() && !notify_init(app_name.c_str())) {
    worker.shared->log("pellora: notifications are unavailable: libnotify did not initialise");
    return;
  }
  // The icon is the installed theme icon of the desktop entry; the hint names the entry itself, so
  // the desktop files the notification under the app.
  const std::string text = body_as_text(body);
  const auto notification = glib::Ref<NotifyNotification>::adopt(notify_notification_new(
      title.c_str(), text.empty() ? nullptr : text.c_str(), app_icon.c_str()));
  notify_notification_set_hint_string(notification.get(), "desktop-entry", app_icon.c_str());
  notify_notification_add_action(notification.get(), kDefaultAction,
                                 std::string(config::kTrayShowText).c_str(), on_default_action,
                                 &worker, nullptr);
  g_signal_connect(notification.get(), "closed", G_CALLBACK(on_closed), &worker);

  glib::Error error;
  if (!notify_notification_show(notification.get(), error.out())) {
    // Never the title or body: they carry the user's messages.
    std::string reason = error.message();
    std::replace(reason.begin(), reason.end(), '\n', ' ');
    worker.shared->log("pellora: a notification could not be shown: " + reason);
    return;
  }
  worker.held.emplace(notification.get(), notification);
}

class LibnotifyNotifier final : public Notifier {
 public:
  explicit LibnotifyNotifier(NotifyLog log) : shared_(std::make_shared<Shared>()) {
    // One write per line, so lines from this worker and the main loop never interleave.
    shared_->log = log ? std::move(log) : [](const std::string& line) { std::cerr << line + '\n'; };
  }

  ~LibnotifyNotifier() override {
    if (!thread_.joinable()) return;
    // Quit from inside the loop, after whatever was handed over before: a quit that came before
    // the loop ran would be lost.
    post_to(context_.get(), [loop = loop_.get()] { g_main_loop_quit(loop); });
    thread_.join();
  }

  void set_activated(Activated activated) override { shared_->activated = std::move(activated); }

  void show(const std::string& title, const std::string& body) override {
    // Started on first use: a run that never notifies has no worker and no bus traffic for it.
    std::call_once(started_, [this] { start(); });
    post_to(context_.get(),
            [worker = worker_.get(), title, body] { show_on_worker(*worker, title, body); });
  }

 private:
  void start() {
    context_.reset(g_main_context_new());
    loop_.reset(g_main_loop_new(context_.get(), FALSE));
    worker_ = std::make_unique<Worker>(Worker{shared_, {}});
    thread_ = std::thread([this] { run(); });
  }

  // libnotify's bus proxy is created on the first show, in this thread's default context, so its
  // signals (clicks and closes) are delivered here too.
  void run() {
    pthread_setname_np(pthread_self(), "notifications");
    g_main_context_push_thread_default(context_.get());
    g_main_loop_run(loop_.get());
    worker_->held.clear();
    notify_uninit();
    g_main_context_pop_thread_default(context_.get());
  }

  std::shared_ptr<Shared> shared_;
  std::once_flag started_;
  glib::Owned<GMainContext, g_main_context_unref> context_;
  glib::Owned<GMainLoop, g_main_loop_unref> loop_;
  std::unique_ptr<Worker> worker_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Notifier> make_libnotify_notifier(NotifyLog log) {
  return std::make_unique<LibnotifyNotifier>(std::move(log));
}

}  // namespace pellora::linux_app
