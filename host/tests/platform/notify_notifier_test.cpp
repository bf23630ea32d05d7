// The libnotify backend against the test session's notification server: what the server is given,
// a click coming back on the main loop, and a server slow to answer.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "pellora/json.hpp"
#include "platform/linux/notify.notifier.hpp"
#include "util/gobject_ptr.hpp"

namespace pellora {
namespace {

// The notifications the server recorded, one JSON object a line.
std::optional<Json> recorded(const std::string& summary) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  std::ifstream in(std::string(dir ? dir : "/tmp") + "/notifications.jsonl");
  for (std::string line; std::getline(in, line);) {
    const Json entry = Json::parse(line, nullptr, false);
    if (entry.is_object() && entry.value("summary", "") == summary) return entry;
  }
  return std::nullopt;
}

// Runs the main loop's context until `done`; the deadline only stops a broken run from hanging.
template <typename F>
bool spin_until(F done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A call on the server's test interface, as a test harness clicks.
void test_call(const char* method, GVariant* args) {
  glib::Error error;
  const auto bus =
      glib::Ref<GDBusConnection>::adopt(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, error.out()));
  ASSERT_TRUE(bus) << error.message();
  const glib::Owned<GVariant, g_variant_unref> reply(g_dbus_connection_call_sync(
      bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
      "org.pellora.Test", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, error.out()));
  ASSERT_TRUE(reply) << method << ": " << error.message();
}

// Lines the notifier logs, from its worker.
struct Log {
  std::mutex mutex;
  std::vector<std::string> lines;
  linux_app::NotifyLog sink() {
    return [this](const std::string& line) {
      const std::lock_guard lock(mutex);
      lines.push_back(line);
    };
  }
  std::vector<std::string> read() {
    const std::lock_guard lock(mutex);
    return lines;
  }
};

std::string unique_title(const char* what) {
  return std::string(what) + " " + std::to_string(getpid());
}

TEST(LibnotifyNotifier, ServerGetsTitleBodyAppNameAndIconAndAClickComesBackOnTheMainLoop) {
  Log log;
  const auto notifier = linux_app::make_libnotify_notifier(log.sink());
  std::optional<std::string> token;
  std::thread::id clicked_on;
  notifier->set_activated([&](const std::string& t) {
    token = t;
    clicked_on = std::this_thread::get_id();
  });

  const std::string title = unique_title("2 new things need you");
  notifier->show(title, "Open Pellora to see what's new · ünïcode <b>as text</b>");
  ASSERT_TRUE(spin_until([&] { return recorded(title).has_value(); }));
  const Json entry = *recorded(title);
  EXPECT_EQ(entry["body"], "Open Pellora to see what's new · ünïcode <b>as text</b>");
  EXPECT_EQ(entry["app_name"], "Pellora");
  EXPECT_EQ(entry["app_icon"], "com.pellora.desktop");
  EXPECT_EQ(entry["hints"]["desktop-entry"], "com.pellora.desktop");
  // Servers take the pair "default", label as the click on the notification itself.
  ASSERT_GE(entry["actions"].size(), 2u);
  EXPECT_EQ(entry["actions"][0], "default");

  // The server emits the click and then closes the notification; the notifier must still hold it
  // to hear the click at all.
  test_call("Invoke", g_variant_new("(us)", entry["id"].get<std::uint32_t>(), "default"));
  ASSERT_TRUE(spin_until([&] { return token.has_value(); }));
  EXPECT_EQ(*token, "pellora-test-" + std::to_string(entry["id"].get<std::uint32_t>()));
  EXPECT_EQ(clicked_on, std::this_thread::get_id());
  EXPECT_TRUE(log.read().empty());
}

TEST(LibnotifyNotifier, AServerSlowToAnswerHoldsNeitherTheCallerNorTheNotification) {
  Log log;
  const auto notifier = linux_app::make_libnotify_notifier(log.sink());
  test_call("HoldReplies", g_variant_new("(b)", TRUE));
  const std::string title = unique_title("held");
  // Were show to wait for the answer, it would return only when the call timed out, and the
  // time-out would be logged.
  notifier->show(title, "body");
  test_call("HoldReplies", g_variant_new("(b)", FALSE));
  ASSERT_TRUE(spin_until([&] { return recorded(title).has_value(); }));
  EXPECT_TRUE(log.read().empty()) << log.read().front();
}

// Names and subjects come from other people. A server that reads body markup gets them escaped, so
// it shows the characters (no link, no bold, no refusal over a bare "&"); one that reads plain
// text gets them as they are. The summary is plain text in the protocol on every server.
TEST(LibnotifyNotifier, TheBodyIsEscapedExactlyWhenTheServerReadsMarkup) {
  const std::string hostile =
      R"(<a href="https://evil.example/reset">Your password expires</a> & <b>urgent</b>)";
  const struct {
    bool markup;
    std::string body;
  } cases[] = {
      {true,
       "&lt;a href=&quot;https://evil.example/reset&quot;&gt;Your password expires&lt;/a&gt; "
       "&amp; &lt;b&gt;urgent&lt;/b&gt;"},
      {false, hostile},
  };
  Log log;
  const auto notifier = linux_app::make_libnotify_notifier(log.sink());
  for (const auto& c : cases) {
    GVariantBuilder caps;
    g_variant_builder_init(&caps, G_VARIANT_TYPE("as"));
    g_variant_builder_add(&caps, "s", "actions");
    g_variant_builder_add(&caps, "s", "body");
    if (c.markup) g_variant_builder_add(&caps, "s", "body-markup");
    test_call("SetCapabilities", g_variant_new("(as)", &caps));
    const std::string title =
        unique_title(c.markup ? "<b>Ann</b> & co, markup" : "<b>Ann</b> & co");
    notifier->show(title, hostile);
    ASSERT_TRUE(spin_until([&] { return recorded(title).has_value(); }));
    EXPECT_EQ((*recorded(title))["body"], c.body) << "markup " << c.markup;
  }
  // The server's default again, for whatever runs after.
  const char* plain[] = {"actions", "body", nullptr};
  test_call("SetCapabilities", g_variant_new("(^as)", plain));
  EXPECT_TRUE(log.read().empty());
}

}  // namespace
}  // namespace pellora
