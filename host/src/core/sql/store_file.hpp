// Where a database URL lives on disk, and opening its file as a ready pool.
#pragma once
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "core/sql/connection_pool.hpp"
#include "core/sql/migrations.hpp"
#include "pellora/error.hpp"

namespace pellora {

// The file name of a "sqlite:<file name>" URL, or store.invalid_url.
Result<std::string> database_file_name(std::string_view url);

// $XDG_CONFIG_HOME (or ~/.config) + the application identifier, created with missing parents; or
// store.open_failed.
Result<std::filesystem::path> configuration_folder();

// Opens `file` (creating it in write-ahead-log mode when it is missing or empty), checks that it is
// an intact, writable SQLite database, applies `migrations` and returns the pool. A file that fails
// a check is left exactly as it was. Failures: store.open_failed, store.damaged, store.migration,
// or the code SQLite gives (store.busy when another program holds the file).
Result<std::shared_ptr<ConnectionPool>> open_store(const std::filesystem::path& file,
                                                   std::span<const Migration> migrations);

}  // namespace pellora
