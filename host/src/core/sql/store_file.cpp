// Resolving the store's folder and opening a database file with every check a load makes.
#include "core/sql/store_file.hpp"

#include <cstdlib>
#include <fstream>
#include <system_error>

#include "core/config/app_config.hpp"
#include "core/sql/store_error.hpp"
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
unexpected<Error> unreadable(ErrorCode code, const fs::path& file, const std::string& why) {
  if (starts_with_sqlite_header(file)) {
    return failure(code, "database file " + file.string() + " is damaged or truncated: " + why);
  }
  return failure(code, "database file " + file.string() + " is not a SQLite database: " + why);
}

// Reads every page once. Truncation past the schema pages is otherwise only noticed by whichever
// statement first touches a missing page, long after the load reported success. The code is the
// one SQLite gives, so a file another program holds locked reads as busy rather than damaged.
Result<void> check_intact(sqlite3* db, const fs::path& file) {
  const auto code = [db] {
    return store_code(sqlite3_extended_errcode(db), ErrorCode::store_damaged);
  };
  auto check = sqlite::prepare(db, "pragma quick_check(1)");
  if (!check) return unreadable(code(), file, check.error());
  const int rc = sqlite3_step(check->get());
  if (rc != SQLITE_ROW) return unreadable(code(), file, sqlite::message(db));
  const std::string verdict(sqlite::column_text(check->get(), 0));
  if (verdict != "ok") return unreadable(ErrorCode::store_damaged, file, verdict);
  return {};
}

}  // namespace

Result<std::string> database_file_name(std::string_view url) {
  const auto invalid = [](std::string text) {
    return failure(ErrorCode::store_invalid_url, std::move(text));
  };
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) {
    return invalid("invalid database URL `" + text::clip_quoted(url) +
                   "`: expected sqlite:<file name>");
  }
  const auto scheme = url.substr(0, colon);
  const auto name = url.substr(colon + 1);
  if (scheme != "sqlite") {
    return invalid("unsupported database scheme `" + text::clip_quoted(scheme) + "` in `" +
                   text::clip_quoted(url) + "`: only sqlite is supported");
  }
  // The store lives in the configuration folder and nowhere else.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return invalid("invalid database URL `" + text::clip_quoted(url) +
                   "`: the part after sqlite: must be a plain file name");
  }
  return std::string(name);
}

Result<fs::path> configuration_folder() {
  fs::path base;
  // A relative XDG_CONFIG_HOME is invalid by the XDG rules and must be ignored.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/') {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    base = fs::path(home) / ".config";
  } else {
    return failure(ErrorCode::store_open_failed,
                   "cannot resolve the configuration folder: neither XDG_CONFIG_HOME nor HOME "
                   "names an absolute folder");
  }
  const auto folder = base / std::string(config::kIdentifier);
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    return failure(ErrorCode::store_open_failed,
                   "cannot create folder " + folder.string() + ": " + ec.message());
  }
  return folder;
}

Result<std::shared_ptr<ConnectionPool>> open_store(const fs::path& file,
                                                   std::span<const Migration> migrations) {
  const auto cannot = [](std::string text) {
    return failure(ErrorCode::store_open_failed, std::move(text));
  };
  std::error_code ec;
  const auto status = fs::status(file, ec);
  const bool exists = fs::exists(status);
  if (ec && exists)
    return cannot("cannot read database file " + file.string() + ": " + ec.message());
  if (exists && !fs::is_regular_file(status)) {
    return cannot("database file " + file.string() + " is not a regular file");
  }
  const bool fresh = !exists || fs::file_size(file, ec) == 0;
  if (exists && ec)
    return cannot("cannot read database file " + file.string() + ": " + ec.message());

  auto db = open_connection(file.string(), fresh);
  if (!db) return unexpected<Error>(std::move(db.error()));
  if (fresh) {
    // Write-ahead logging lets readers carry on while a connector writes. The mode is kept in the
    // file, so it is set once, when the file is created.
    auto mode = sqlite::prepare(db->get(), "pragma journal_mode = wal");
    const bool switched = mode && sqlite3_step(mode->get()) == SQLITE_ROW &&
                          sqlite::column_text(mode->get(), 0) == "wal";
    if (!switched) {
      return unexpected<Error>(
          store_error(db->get(),
                      "cannot switch database file " + file.string() +
                          " to write-ahead logging: " + sqlite::message(db->get()),
                      ErrorCode::store_open_failed));
    }
  } else if (auto intact = check_intact(db->get(), file); !intact) {
    return unexpected<Error>(std::move(intact.error()));
  }
  if (!migrations.empty()) {
    if (auto r = apply_migrations(db->get(), migrations); !r) {
      return failure(r.error().code, "database file " + file.string() + ": " + r.error().message);
    }
  }
  return ConnectionPool::create(file.string(), std::move(*db));
}

}  // namespace pellora
