// Migration bookkeeping: refuses a history it does not recognise, then applies what is pending.
#include "core/sql/migrations.hpp"

#include <charconv>
#include <chrono>
#include <stdexcept>

#include "core/config/app_config.hpp"
#include "core/sql/store_error.hpp"
#include "util/sha384.hpp"
#include "util/sqlite.hpp"

namespace pellora {

namespace {

// "0001_create_core_tables.sql" is version 1, "create_core_tables". A malformed name is a build
// mistake, so it stops the program at once rather than shipping a store with a gap in its history.
Migration from_file(std::string_view name, std::string_view script) {
  const auto underscore = name.find('_');
  std::int64_t version = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + underscore, version);
  // from_chars stops at the first character that is not part of the number, so the end check
  // catches a mixed prefix: in "12a_x.sql" it stops at the a, short of the underscore. An empty
  // prefix sets ec instead.
  if (underscore == std::string_view::npos || ec != std::errc{} ||
      end != name.data() + underscore || !name.ends_with(".sql")) {
    throw std::logic_error("migration file name must be <version>_<description>.sql: " +
                           std::string(name));
  }
  // The 4 is the length of ".sql". For "0001_create_core_tables.sql" the size is 27 and the
  // underscore is at 4, so 27 - 4 - 1 - 4 = 18 characters remain: create_core_tables.
  const auto description = name.substr(underscore + 1, name.size() - underscore - 1 - 4);
  return {version, std::string(description), script};
}

std::string label(const Migration& m) {
  return "migration " + std::to_string(m.version) + " (" + m.description + ")";
}

const std::string kTable(kMigrationTable);

// The history does not match this build's migrations.
unexpected<Error> mismatch(std::string text) {
  return failure(ErrorCode::store_migration, std::move(text));
}

// A SQLite failure while migrating, with the code of its cause.
unexpected<Error> failed(sqlite3* db, std::string text) {
  return unexpected<Error>(store_error(db, std::move(text), ErrorCode::store_migration));
}

// Runs the script and records it in one transaction, so both are kept or neither is. After the
// commit only the timing is left to fill in.
Result<void> apply_one(sqlite3* db, const Migration& m, const std::string& checksum) {
  const auto started = std::chrono::steady_clock::now();
  // Takes the write lock before the script starts, so a competing writer shows up here. No
  // transaction is open if this fails, hence no rollback.
  if (auto r = sqlite::exec(db, "begin immediate"); !r) {
    return failed(db, label(m) + " failed: " + r.error());
  }
  auto fail = [&](std::string why) -> Result<void> {
    // Read before the rollback, which resets the connection's last error.
    auto error = store_error(db, label(m) + " failed: " + why, ErrorCode::store_migration);
    sqlite::exec(db, "rollback");
    return unexpected<Error>(std::move(error));
  };
  // The script runs inside the transaction opened above, so it must not begin or commit one
  // itself: a nested begin fails, and a commit would keep its changes before the bookkeeping row
  // exists.
  if (auto r = sqlite::exec(db, std::string(m.script)); !r) return fail(r.error());
  // execution_time starts at -1 because the duration is known only after the commit. If the later
  // update fails, the row keeps -1 and the next run still counts the migration as applied.
  auto insert = sqlite::prepare(
      db, "insert into " + kTable +
              " (version, description, success, checksum, execution_time) values (?, ?, 1, ?, -1)");
  if (!insert) return fail(insert.error());
  sqlite3_bind_int64(insert->get(), 1, m.version);
  sqlite3_bind_text(insert->get(), 2, m.description.data(), static_cast<int>(m.description.size()),
                    SQLITE_STATIC);
  sqlite3_bind_blob(insert->get(), 3, checksum.data(), static_cast<int>(checksum.size()),
                    SQLITE_STATIC);
  if (sqlite3_step(insert->get()) != SQLITE_DONE) return fail(sqlite::message(db));
  insert->reset();
  // A busy commit leaves the transaction open, so this failure needs the rollback too.
  if (auto r = sqlite::exec(db, "commit"); !r) return fail(r.error());

  // Measured after the commit so the recorded time includes making the change durable.
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::steady_clock::now() - started)
                           .count();
  auto update =
      sqlite::prepare(db, "update " + kTable + " set execution_time = ? where version = ?");
  if (!update) return failed(db, std::move(update.error()));
  sqlite3_bind_int64(update->get(), 1, elapsed);
  sqlite3_bind_int64(update->get(), 2, m.version);
  if (sqlite3_step(update->get()) != SQLITE_DONE) return failed(db, sqlite::message(db));
  return {};
}

}  // namespace

// Keeps the embedded list's order, which is by name, and apply_migrations does not sort again.
// Versions therefore need equal zero padding: "10_x.sql" sorts before "9_x.sql", but "0009_x.sql"
// before "0010_x.sql".
MigrationMap store_migrations() {
  std::vector<Migration> list;
  for (const auto& [name, text] : migrations::embedded_files())
    list.push_back(from_file(name, text));
  MigrationMap map;
  map.emplace(std::string(config::kDatabaseUrl), std::move(list));
  return map;
}

// Reads the whole recorded history, checks it against the list, then applies each entry that has
// no row. Every success is committed at once, so after a failure the next call resumes from the
// migration that failed.
Result<void> apply_migrations(sqlite3* db, std::span<const Migration> list) {
  if (auto r = sqlite::exec(db, "create table if not exists " + kTable +
                                    " (\n"
                                    "  version integer primary key,\n"
                                    "  description text not null,\n"
                                    "  installed_on timestamp not null default current_timestamp,\n"
                                    "  success boolean not null,\n"
                                    "  checksum blob not null,\n"
                                    "  execution_time integer not null\n"
                                    ")");
      !r) {
    return failed(db, "cannot create the migration table: " + r.error());
  }

  auto applied =
      sqlite::prepare(db, "select version, success, checksum from " + kTable + " order by version");
  if (!applied) return failed(db, std::move(applied.error()));
  std::map<std::int64_t, std::string> checksums;
  int rc;
  while ((rc = sqlite3_step(applied->get())) == SQLITE_ROW) {
    sqlite3_stmt* row = applied->get();
    const auto version = sqlite3_column_int64(row, 0);
    if (sqlite3_column_int(row, 1) == 0) {
      return mismatch("migration " + std::to_string(version) +
                      " was only partly applied; the database must be repaired by hand");
    }
    // SQLite returns a null pointer for a zero-length blob, hence the fallback. The bytes are
    // copied because the pointer does not outlast the next step.
    const auto* bytes = static_cast<const char*>(sqlite3_column_blob(row, 2));
    checksums[version] =
        std::string(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(row, 2)));
  }
  // A read cut short must stop here: a version missing from the map would look pending and its
  // script would run a second time.
  if (rc != SQLITE_DONE) return failed(db, sqlite::message(db));
  applied->reset();

  for (const auto& [version, sum] : checksums) {
    bool known = false;
    for (const auto& m : list) known = known || m.version == version;
    if (!known) {
      return mismatch("migration " + std::to_string(version) +
                      " was applied to the database but is not known to this version of " +
                      std::string(config::kProductName));
    }
  }

  for (const auto& m : list) {
    const auto checksum = sha384(m.script);
    if (const auto it = checksums.find(m.version); it != checksums.end()) {
      if (it->second != checksum) {
        return mismatch(label(m) +
                        " was changed after it was applied: its checksum no longer matches");
      }
      continue;
    }
    // Two list entries with the same unrecorded version both get here; the second fails, at the
    // latest on the primary key, and is rolled back.
    if (auto r = apply_one(db, m, checksum); !r) return r;
  }
  return {};
}

}  // namespace pellora
