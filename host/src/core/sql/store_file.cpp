// Resolving the store's folder and opening a database file with every check a load makes.
#include "core/sql/store_file.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/config/app_config.hpp"
#include "core/text/clip.hpp"

namespace pellora {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSqliteMagic{"SQLite format 3\0", 16};

bool starts_with_sqlite_header(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  char head[16] = {};
  return in.read(head, sizeof head) && std::string_view(head, sizeof head) == kSqliteMagic;
}

// A read that fails on an existing file means either that it never was a database or that it
// was cut short or damaged; the header tells the two apart for the user.
std::string unreadable(const fs::path& file, const std::string& why) {
  if (starts_with_sqlite_header(file)) {
    return "database file " + file.string() + " is damaged or truncated: " + why;
  }
  return "database file " + file.string() + " is not a SQLite database: " + why;
}

// Reads every page once. Truncation past the schema pages is otherwise only noticed by whichever
// statement first touches a missing page, long after the load reported success.
std::expected<void, std::string> check_intact(sqlite3* db, const fs::path& file) {
  auto check = sqlite::prepare(db, "pragma quick_check(1)");
  if (!check) return std::unexpected(unreadable(file, check.error()));
  const int rc = sqlite3_step(check->get());
  if (rc != SQLITE_ROW) return std::unexpected(unreadable(file, sqlite::message(db)));
  const std::string verdict(sqlite::column_text(check->get(), 0));
  if (verdict != "ok") return std::unexpected(unreadable(file, verdict));
  return {};
}

}  // namespace

std::expected<std::string, std::string> database_file_name(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) {
    return std::unexpected("invalid database URL `" + text::clip_quoted(url) +
                           "`: expected sqlite:<file name>");
  }
  const auto scheme = url.substr(0, colon);
  const auto name = url.substr(colon + 1);
  if (scheme != "sqlite") {
    return std::unexpected("unsupported database scheme `" + text::clip_quoted(scheme) + "` in `" +
                           text::clip_quoted(url) + "`: only sqlite is supported");
  }
  // The store lives in the configuration folder and nowhere else.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::unexpected("invalid database URL `" + text::clip_quoted(url) +
                           "`: the part after sqlite: must be a plain file name");
  }
  return std::string(name);
}

std::expected<fs::path, std::string> configuration_folder() {
  fs::path base;
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and must be ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = fs::path(home) / ".config";
  } else {
    return std::unexpected(
        std::string("cannot resolve the configuration folder: neither XDG_CONFIG_HOME nor HOME "
                    "names an absolute folder"));
  }
  const auto folder = base / std::string(config::kIdentifier);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot create folder " + folder.string() + ": " + ec.message());
  return folder;
}

std::expected<std::shared_ptr<ConnectionPool>, std::string> open_store(
    const fs::path& file, std::span<const Migration> migrations) {
  std::error_code ec;
  const auto status = fs::status(file, ec);
  const bool exists = fs::exists(status);
  if (ec && exists) {
    return std::unexpected("cannot read database file " + file.string() + ": " + ec.message());
  }
  if (exists && !fs::is_regular_file(status)) {
    return std::unexpected("database file " + file.string() + " is not a regular file");
  }
  const bool fresh = !exists || fs::file_size(file, ec) == 0;
  if (exists && ec) {
    return std::unexpected("cannot read database file " + file.string() + ": " + ec.message());
  }

  auto db = open_connection(file.string(), fresh);
  if (!db) return std::unexpected(db.error());
  if (fresh) {
    // Write-ahead logging lets readers carry on while a connector writes. The mode is kept in the
    // file, so it is set once, when the file is created.
    auto mode = sqlite::prepare(db->get(), "pragma journal_mode = wal");
    const bool switched = mode && sqlite3_step(mode->get()) == SQLITE_ROW &&
                          sqlite::column_text(mode->get(), 0) == "wal";
    if (!switched) {
      return std::unexpected("cannot switch database file " + file.string() +
                             " to write-ahead logging: " + sqlite::message(db->get()));
    }
  } else if (auto intact = check_intact(db->get(), file); !intact) {
    return std::unexpected(intact.error());
  }
  if (!migrations.empty()) {
    if (auto r = apply_migrations(db->get(), migrations); !r) {
      return std::unexpected("database file " + file.string() + ": " + r.error());
    }
  }
  return ConnectionPool::create(file.string(), std::move(*db));
}

}  // namespace pellora
