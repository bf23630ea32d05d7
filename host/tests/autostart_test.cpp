// Start at login: the entry's text, and writing, reading back and removing it in a folder of its
// own.
#include "core/commands/autostart.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace pellora::autostart {
namespace {

namespace fs = std::filesystem;

struct TempFolder {
  fs::path path;
  TempFolder() {
    std::string pattern = (fs::temp_directory_path() / "pellora-autostart-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempFolder() { fs::remove_all(path); }
};

std::string read(const fs::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool enabled(const fs::path& dir, std::string_view exe) {
  auto answer = state(dir, exe);
  EXPECT_TRUE(answer.has_value());
  return answer && answer->at("enabled").get<bool>();
}

TEST(Autostart, QuotesTheProgramOnlyWhenItMust) {
  const struct {
    const char* path;
    const char* exec;
  } rows[] = {
      {"/usr/bin/pellora", "/usr/bin/pellora"},
      {"/home/a b/pellora", "\"/home/a b/pellora\""},
      {"/opt/it's/pellora", "\"/opt/it's/pellora\""},
      {"/opt/$x\"y/pellora", "\"/opt/\\\\$x\\\\\"y/pellora\""},
      {"/opt/100%/pellora", "/opt/100%%/pellora"},
  };
  for (const auto& row : rows) EXPECT_EQ(exec_argument(row.path), row.exec) << row.path;
}

TEST(Autostart, EntryStartsThisProgramHiddenAndPassesTheValidator) {
  const std::string text = entry_text("/home/a b/pellora");
  EXPECT_EQ(text,
            "[Desktop Entry]\nType=Application\nName=Pellora\n"
            "Exec=\"/home/a b/pellora\" --hidden\nIcon=com.pellora.desktop\nTerminal=false\n"
            "NoDisplay=true\nX-GNOME-Autostart-enabled=true\n");
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "desktop-file-validate is not installed";
  }
  TempFolder dir;
  ASSERT_TRUE(set(dir.path, "/home/a b/pellora", true));
  const std::string command =
      "desktop-file-validate '" + (dir.path / kFileName).string() + "' 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(Autostart, TurnsOnAndOffInAFolderItMakesPrivate) {
  TempFolder home;
  const fs::path dir = home.path / "config" / "autostart";
  const std::string exe = "/usr/bin/pellora";
  EXPECT_FALSE(enabled(dir, exe));

  ASSERT_TRUE(set(dir, exe, true));
  struct stat st {};
  ASSERT_EQ(::stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(read(dir / kFileName), entry_text(exe));
  EXPECT_TRUE(enabled(dir, exe));
  // Turning it on again rewrites in place; no temporary file is left beside it.
  ASSERT_TRUE(set(dir, exe, true));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
  // Another program's entry under our name is not ours.
  EXPECT_FALSE(enabled(dir, "/elsewhere/pellora"));

  ASSERT_TRUE(set(dir, exe, false));
  EXPECT_FALSE(fs::exists(dir / kFileName));
  EXPECT_FALSE(enabled(dir, exe));
  // Off when already off is no failure.
  EXPECT_TRUE(set(dir, exe, false));
}

TEST(Autostart, AFolderThatCannotBeMadeIsAFailureInWords) {
  TempFolder home;
  std::ofstream(home.path / "config") << "a file where the folder should be";
  const auto done = set(home.path / "config" / "autostart", "/usr/bin/pellora", true);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, ErrorCode::internal);
  EXPECT_NE(done.error().message.find("Couldn't turn on start at login"), std::string::npos)
      << done.error().message;
  EXPECT_NE(done.error().message.find("Not a directory"), std::string::npos)
      << done.error().message;
}

TEST(Autostart, FolderFollowsXdgConfigHome) {
  ::setenv("XDG_CONFIG_HOME", "/tmp/xdg-here", 1);
  EXPECT_EQ(folder(), fs::path("/tmp/xdg-here/autostart"));
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(folder(), fs::path("/home/someone/.config/autostart"));
}

TEST(Autostart, EnabledIsStrictlyABoolean) {
  const Json ok = {{"enabled", true}};
  auto value = decode_set(args::Reader("autostart_set", ok));
  ASSERT_TRUE(value);
  EXPECT_TRUE(*value);
  for (const Json& bad : {Json::object(), Json{{"enabled", "true"}}, Json{{"enabled", 1}},
                          Json{{"enabled", nullptr}}}) {
    auto refused = decode_set(args::Reader("autostart_set", bad));
    ASSERT_FALSE(refused) << bad.dump();
    EXPECT_EQ(refused.error().code, ErrorCode::args_invalid) << bad.dump();
  }
}

TEST(Autostart, BothCommandsRunOffTheMainLoop) {
  for (const auto& command : commands()) EXPECT_EQ(command.runs, Runs::pool) << command.name;
}

}  // namespace
}  // namespace pellora::autostart
