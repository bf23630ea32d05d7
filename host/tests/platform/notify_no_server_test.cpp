// The libnotify backend on a session bus where no notification server runs or can be started.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/notify.notifier.hpp"
#include "support/private_bus.hpp"

namespace pellora {
namespace {

// A private bus with no service directories, so activation cannot start a server on it.
const auto* const kBus = ::testing::AddGlobalTestEnvironment(new testing::PrivateBus);

constexpr const char* kPrefix = "pellora: a notification could not be shown: ";

TEST(LibnotifyWithoutServer, EachFailureIsOneLoggedLineWithoutTheUsersText) {
  std::mutex mutex;
  std::vector<std::string> lines;
  bool clicked = false;
  {
    const auto notifier = linux_app::make_libnotify_notifier([&](const std::string& line) {
      const std::lock_guard lock(mutex);
      lines.push_back(line);
    });
    notifier->set_activated([&](const std::string&) { clicked = true; });
    EXPECT_NO_THROW(notifier->show("#design · Ana", "a private message"));
    EXPECT_NO_THROW(notifier->show("second", ""));
    // Dropping the notifier finishes what was handed to it before its worker ends.
  }
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with(kPrefix)) << line;
    EXPECT_NE(line.find("ServiceUnknown"), std::string::npos) << line;
    EXPECT_EQ(line.find('\n'), std::string::npos) << line;
    EXPECT_EQ(line.find("private message"), std::string::npos) << line;
    EXPECT_EQ(line.find("#design"), std::string::npos) << line;
  }
  EXPECT_FALSE(clicked);
}

TEST(LibnotifyWithoutServer, TheDefaultLogIsStandardError) {
  ::testing::internal::CaptureStderr();
  linux_app::make_libnotify_notifier()->show("title", "body");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(err.starts_with(kPrefix)) << err;
  EXPECT_TRUE(err.ends_with("\n")) << err;
  EXPECT_EQ(err.find('\n'), err.size() - 1) << err;
}

}  // namespace
}  // namespace pellora
