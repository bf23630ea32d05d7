// SQL run straight on a connection in tests, and its rows as one text to compare.
#pragma once
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

namespace pellora::testing {

// Runs every statement of `sql`; a failure fails the test with SQLite's words and the text.
inline void exec(sqlite3* db, const std::string& sql) {
  char* error = nullptr;
  const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
  const std::string text = error ? error : "";
  sqlite3_free(error);
  ASSERT_EQ(rc, SQLITE_OK) << text << "\n" << sql;
}

// The rows of a query, "|" between columns and "\n" between rows, NULL as "(null)".
inline std::string rows(sqlite3* db, const std::string& sql) {
  std::string out;
  auto add = [](void* into, int n, char** values, char**) {
    auto& text = *static_cast<std::string*>(into);
    if (!text.empty()) text += "\n";
    for (int i = 0; i < n; ++i) {
      if (i > 0) text += "|";
      text += values[i] ? values[i] : "(null)";
    }
    return 0;
  };
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), add, &out, nullptr), SQLITE_OK) << sql;
  return out;
}

}  // namespace pellora::testing
