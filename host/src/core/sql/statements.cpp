// One statement per call, values always bound, never spliced into the text.
#include "core/sql/statements.hpp"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "core/sql/store_error.hpp"
#include "core/text/utf8.hpp"
#include "util/sqlite.hpp"

namespace pellora {

namespace {

unexpected<Error> invalid(std::string text) {
  return failure(ErrorCode::store_invalid_statement, std::move(text));
}

Result<void> bind(sqlite3* db, sqlite3_stmt* stmt, const Json& values) {
  // SQLite's count is the highest parameter number, not the number of marks: a query using ?1
  // twice wants one value, and one with only ?3 wants three.
  const int wanted = sqlite3_bind_parameter_count(stmt);
  if (static_cast<std::size_t>(wanted) != values.size()) {
    return invalid("the statement has " + std::to_string(wanted) + " placeholders but " +
                   std::to_string(values.size()) + " values were given");
  }
  for (int i = 0; i < wanted; ++i) {
    const Json& v = values[static_cast<std::size_t>(i)];
    const int at = i + 1;
    int rc = SQLITE_OK;
    switch (v.type()) {
      case Json::value_t::null:
        rc = sqlite3_bind_null(stmt, at);
        break;
      case Json::value_t::string: {
        // The JSON value outlives the statement, so SQLite may read the text in place.
        const auto& s = v.get_ref<const std::string&>();
        rc = sqlite3_bind_text64(stmt, at, s.data(), s.size(), SQLITE_STATIC, SQLITE_UTF8);
        break;
      }
      case Json::value_t::boolean:
        rc = sqlite3_bind_int(stmt, at, v.get<bool>() ? 1 : 0);
        break;
      case Json::value_t::number_integer:
        rc = sqlite3_bind_int64(stmt, at, v.get<std::int64_t>());
        break;
      case Json::value_t::number_unsigned: {
        const auto u = v.get<std::uint64_t>();
        // Parsed non-negative integers are unsigned, so ordinary ids come this way and stay
        // integers. SQLite's integers are signed 64-bit: 9223372036854775807 still fits, while
        // anything larger is bound as a double and can lose its low digits.
        if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          rc = sqlite3_bind_double(stmt, at, static_cast<double>(u));
        } else {
          rc = sqlite3_bind_int64(stmt, at, static_cast<std::int64_t>(u));
        }
        break;
      }
      case Json::value_t::number_float:
        rc = sqlite3_bind_double(stmt, at, v.get<double>());
        break;
      default:
        return invalid("value " + std::to_string(i) + " is " +
                       (v.is_array() ? "an array" : "an object") +
                       "; only strings, numbers, booleans and null can be bound");
    }
    if (rc != SQLITE_OK) return failure(store_code(rc), sqlite::message(db));
  }
  return {};
}

// Compiles the query, rejects an empty or second statement, then binds. Bound strings are not
// copied, so `values` must stay alive and unchanged for as long as the returned statement is used.
Result<sqlite::Stmt> prepare_one(sqlite3* db, std::string_view query, const Json& values) {
  std::string_view rest;
  auto stmt = sqlite::prepare(db, query, &rest);
  if (!stmt) {
    return unexpected<Error>(
        store_error(db, std::move(stmt.error()), ErrorCode::store_invalid_statement));
  }
  // Blank or comment-only text compiles to no statement without an error. The same test on the
  // tail below lets "select 1; -- done" through and refuses "select 1; select 2".
  if (!*stmt) return invalid("the query holds no SQL statement");
  // Only the first statement would run; the rest would be dropped without a word.
  if (auto next = sqlite::prepare(db, rest); !next || *next) {
    return invalid("the query holds more than one SQL statement");
  }
  if (auto bound = bind(db, stmt->get(), values); !bound) {
    return unexpected<Error>(std::move(bound.error()));
  }
  return std::move(*stmt);
}

// Pooled connections are shared by every caller, so a statement may not leave a transaction open
// on one for whoever borrows it next.
Result<void> refuse_open_transaction(sqlite3* db) {
  // Autocommit is off while a transaction is open, so a lone "begin" runs, is rolled back here and
  // is reported as an error. Callers reset their statement first, so it is not in progress at the
  // rollback.
  if (sqlite3_get_autocommit(db)) return {};
  sqlite::exec(db, "rollback");
  return invalid("each statement commits on its own: a transaction cannot stay open across calls");
}

Result<void> append_column(std::string& out, sqlite3_stmt* stmt, int i) {
  // 32 characters hold the longest outputs, 20 for an integer and 24 for a double, so to_chars
  // cannot run out of room and its error is not checked.
  char buf[32];
  switch (sqlite3_column_type(stmt, i)) {
    case SQLITE_NULL:
      out += "null";
      return {};
    case SQLITE_INTEGER: {
      const auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_column_int64(stmt, i));
      out.append(buf, r.ptr);
      return {};
    }
    case SQLITE_FLOAT: {
      const double d = sqlite3_column_double(stmt, i);
      if (!std::isfinite(d)) {
        out += "null";  // JSON has no infinities; the tree form wrote null as well
        return {};
      }
      // Writes the shortest text that reads back as the same double: 0.1 gives 0.1, and 2.0 gives
      // 2, which looks like an integer to the reader.
      const auto r = std::to_chars(buf, buf + sizeof buf, d);
      out.append(buf, r.ptr);
      return {};
    }
    case SQLITE_TEXT:
      append_json_string(out, sqlite::column_text(stmt, i));
      return {};
    default:
      return invalid("column `" + std::string(sqlite3_column_name(stmt, i)) +
                     "` holds a blob, which cannot be returned as JSON");
  }
}

}  // namespace

Result<Json> run_execute(sqlite3* db, std::string_view query, const Json& values) {
  auto stmt = prepare_one(db, query, values);
  if (!stmt) return unexpected<Error>(std::move(stmt.error()));
  // The total also counts rows written by triggers, so it only tells whether anything changed. If
  // it goes from 40 to 45 because an update hit 3 rows and its trigger wrote 2, sqlite3_changes64
  // reports 3.
  const auto before = sqlite3_total_changes64(db);
  int rc;
  while ((rc = sqlite3_step(stmt->get())) == SQLITE_ROW) {
  }
  // run_page_statement recognises a timeout or a refusal by SQLite's own wording, so the message
  // goes out without a prefix.
  if (rc != SQLITE_DONE) return failure(store_code(rc), sqlite::message(db));
  // sqlite3_changes keeps the count of the last data change, so a statement that changed no rows
  // (a create, a select) would otherwise report an earlier statement's count.
  const auto affected = sqlite3_total_changes64(db) == before ? 0 : sqlite3_changes64(db);
  // Kept per connection: a statement that inserts nothing reports the id of an earlier insert on
  // it, or 0 if there was none.
  const auto last_id = sqlite3_last_insert_rowid(db);
  stmt->reset();
  if (auto r = refuse_open_transaction(db); !r) return unexpected<Error>(std::move(r.error()));
  return Json::array({affected, last_id});
}

void append_json_string(std::string& out, std::string_view s) {
  std::string repaired;
  if (!text::is_valid_utf8(s)) {
    repaired = text::decode_utf8_lossy(s);
    s = repaired;
  }
  out += '"';
  std::size_t run = 0;  // start of the stretch that needs no escaping, appended in one go
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Unsigned, since a signed char would make bytes from 0x80 up negative and have them escaped
    // like control characters.
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s.data() + run, i - run);
    // For a"b the quote at 1 first appends the a, then moves run to 2 and adds its escape; the b
    // is appended after the loop.
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default: {
        static constexpr char kHex[] = "0123456789abcdef";
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xf];
      }
    }
  }
  out.append(s.data() + run, s.size() - run);
  out += '"';
}

Result<JsonText> run_select(sqlite3* db, std::string_view query, const Json& values) {
  auto stmt = prepare_one(db, query, values);
  if (!stmt) return unexpected<Error>(std::move(stmt.error()));
  sqlite3_stmt* s = stmt->get();
  const int columns = sqlite3_column_count(s);
  // Each column name is escaped once and reused for every row. Two columns of one name give the
  // key twice, so they need aliases to be told apart.
  std::vector<std::string> keys;
  for (int i = 0; i < columns; ++i) {
    std::string key;
    append_json_string(key, sqlite3_column_name(s, i));
    keys.push_back(std::move(key) + ':');
  }
  std::string out = "[";
  int rc;
  while ((rc = sqlite3_step(s)) == SQLITE_ROW) {
    // Before the first row `out` holds only the opening bracket, so no comma is written; a query
    // without rows ends as [].
    if (out.size() > 1) out += ',';
    out += '{';
    for (int i = 0; i < columns; ++i) {
      if (i) out += ',';
      out += keys[static_cast<std::size_t>(i)];
      // A failure midway drops the rows already written, so the caller gets a complete array or an
      // error.
      if (auto r = append_column(out, s, i); !r) return unexpected<Error>(std::move(r.error()));
    }
    out += '}';
  }
  if (rc != SQLITE_DONE) return failure(store_code(rc), sqlite::message(db));
  out += ']';
  stmt->reset();
  if (auto r = refuse_open_transaction(db); !r) return unexpected<Error>(std::move(r.error()));
  return JsonText{std::move(out)};
}

}  // namespace pellora
