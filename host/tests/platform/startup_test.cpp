// Start-up of the real executable: fatal failures end it with status 101 and say why on stderr;
// start-up itself creates no database.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "core/config/app_context.hpp"

namespace pellora {
namespace {

struct Outcome {
  int status;
  std::string stderr_text;
};

Outcome run_binary(const std::string& env) {
  const std::string cmd = "env " + env + " " + PELLORA_BINARY + " 2>&1 >/dev/null";
  FILE* pipe = popen(cmd.c_str(), "r");
  std::string out;
  std::array<char, 256> buf{};
  while (size_t n = fread(buf.data(), 1, buf.size(), pipe)) out.append(buf.data(), n);
  const int raw = pclose(pipe);
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, out};
}

TEST(Startup, NoDisplayIsFatalWith101) {
  const auto home = std::filesystem::temp_directory_path() / "pellora-startup-test";
  std::filesystem::create_directories(home);
  const auto o = run_binary("-u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME=" + home.string());
  EXPECT_EQ(o.status, 101);
  EXPECT_NE(o.stderr_text.find("cannot open display"), std::string::npos) << o.stderr_text;
  // Start-up touches no database.
  EXPECT_FALSE(std::filesystem::exists(home / "com.pellora.desktop"));
  std::filesystem::remove_all(home);
}

TEST(Startup, ContextIsBuiltOnItsOwnThreadOrFailsWithItsText) {
  // The context thread: another thread than the caller's, named, with the stack it was given.
  std::thread::id ran_on;
  std::array<char, 16> name{};
  std::size_t stack = 0;
  ASSERT_TRUE(run_on_context_thread(
      [&] {
        ran_on = std::this_thread::get_id();
        pthread_getname_np(pthread_self(), name.data(), name.size());
        pthread_attr_t attr;
        if (pthread_getattr_np(pthread_self(), &attr) == 0) {
          pthread_attr_getstacksize(&attr, &stack);
          pthread_attr_destroy(&attr);
        }
      },
      kContextThreadStack));
  EXPECT_NE(ran_on, std::thread::id());
  EXPECT_NE(ran_on, std::this_thread::get_id());
  EXPECT_STREQ(name.data(), "pellora-context");
  EXPECT_GE(stack, kContextThreadStack);

  const EmbeddedAsset doc{"/index.html", reinterpret_cast<const std::uint8_t*>("\x0b\x00\x80x\x03"),
                          5, 1};
  auto ok = create_app_context(std::span(&doc, 1), false);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->start_url, "pellora://localhost/");
  EXPECT_FALSE(ok->dev_server);
  EXPECT_EQ(ok->assets.size(), 1u);

  auto missing = create_app_context({}, false);
  ASSERT_FALSE(missing);
  EXPECT_FALSE(missing.error().thread_failed);

  // A stack the system refuses: the thread cannot be created.
  auto refused = create_app_context({}, false, 1);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().thread_failed);
  EXPECT_EQ(refused.error().message, "unable to create thread with 8MiB stack");

  auto dev = create_app_context({}, true);
  ASSERT_TRUE(dev);
  EXPECT_EQ(dev->start_url, "http://localhost:1420/");
}

}  // namespace
}  // namespace pellora
