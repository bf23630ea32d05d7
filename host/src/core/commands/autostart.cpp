// Start at login: reading, writing and removing the autostart entry.
#include "core/commands/autostart.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <system_error>
#include <utility>

#include "core/commands/entry.hpp"

namespace pellora::autostart {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSet = "autostart_set";
constexpr std::string_view kHiddenFlag = "--hidden";

std::string exec_line(std::string_view executable) {
  return exec_argument(executable) + " " + std::string(kHiddenFlag);
}

Error write_failure(const fs::path& where, int err) {
  return Error{ErrorCode::internal,
               "Couldn't turn on start at login: " + where.string() + ": " + std::strerror(err)};
}

// Each missing folder on the way is made 0700: the configuration folder is the user's alone.
bool make_folder(const fs::path& path, int& err) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return true;
    err = ENOTDIR;
    return false;
  }
  if (path.has_parent_path() && path.parent_path() != path &&
      !make_folder(path.parent_path(), err)) {
    return false;
  }
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    err = errno;
    return false;
  }
  return true;
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace

fs::path folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return fs::path(config) / "autostart";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "") / ".config" / "autostart";
}

std::string exec_argument(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string out;
  if (arg.find_first_of(kReserved) == std::string_view::npos) {
    out = arg;
  } else {
    out = "\"";
    for (char c : arg) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') out += '\\';
      out += c;
    }
    out += '"';
  }
  // Then the value's own escapes: a backslash is written twice, and % starts a field code.
  std::string value;
  for (char c : out) {
    if (c == '\\') value += '\\';
    if (c == '%') value += '%';
    value += c;
  }
  return value;
}

std::string entry_text(std::string_view executable) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Pellora\n"
         "Exec=" +
         exec_line(executable) +
         "\n"
         "Icon=com.pellora.desktop\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "X-GNOME-Autostart-enabled=true\n";
}

Result<Json> state(const fs::path& dir, std::string_view executable) {
  std::ifstream in(dir / kFileName);
  bool ours = false;
  if (in) {
    const std::string wanted = "Exec=" + exec_line(executable);
    std::string line;
    while (std::getline(in, line)) {
      if (line == wanted) ours = true;
    }
  }
  return Json{{"enabled", ours}};
}

Result<void> set(const fs::path& dir, std::string_view executable, bool enabled) {
  const fs::path target = dir / kFileName;
  if (!enabled) {
    if (::unlink(target.c_str()) != 0 && errno != ENOENT) {
      return unexpected(Error{
          ErrorCode::internal,
          "Couldn't turn off start at login: " + target.string() + ": " + std::strerror(errno)});
    }
    return {};
  }
  int err = 0;
  if (!make_folder(dir, err)) return unexpected(write_failure(dir, err));
  std::string temp = (dir / (std::string(kFileName) + ".XXXXXX")).string();
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return unexpected(write_failure(dir, errno));
  const std::string text = entry_text(executable);
  bool written = ::fchmod(fd, 0644) == 0 && write_all(fd, text) && ::fsync(fd) == 0;
  err = written ? 0 : errno;
  if (::close(fd) != 0 && written) {
    written = false;
    err = errno;
  }
  if (written && ::rename(temp.c_str(), target.c_str()) != 0) {
    written = false;
    err = errno;
  }
  if (!written) {
    ::unlink(temp.c_str());
    return unexpected(write_failure(target, err));
  }
  return {};
}

Result<bool> decode_set(const args::Reader& r) {
  auto value = r.json("enabled");
  if (!value) return unexpected<Error>(std::move(value.error()));
  if (!value->is_boolean()) {
    return unexpected(args::rejection(
        kSet, "enabled",
        "invalid type: " + args::describe_unexpected(*value) + ", expected a boolean"));
  }
  return value->get<bool>();
}

namespace {

// The program as it runs now, so the entry starts this build wherever it was installed.
Result<std::string> executable() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    return unexpected(
        Error{ErrorCode::internal, "Couldn't find Pellora's own program file: " + ec.message()});
  }
  return exe.string();
}

}  // namespace

std::vector<Command> commands() {
  std::vector<Command> table;
  // Both read or write a small file: short, but disk work, so never on the main loop.
  table.push_back(entry("autostart_get", Runs::pool, []() -> Result<Json> {
    auto exe = executable();
    if (!exe) return unexpected<Error>(std::move(exe.error()));
    return state(folder(), *exe);
  }));
  table.push_back(
      entry(std::string(kSet), Runs::pool, decode_set, [](bool enabled) -> Result<Json> {
        auto exe = executable();
        if (!exe) return unexpected<Error>(std::move(exe.error()));
        if (auto done = set(folder(), *exe, enabled); !done) {
          return unexpected<Error>(std::move(done.error()));
        }
        return state(folder(), *exe);
      }));
  return table;
}

}  // namespace pellora::autostart
