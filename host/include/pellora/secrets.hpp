// The OS credential store as the credential commands see it: entries addressed by a target name.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellora {

// The two forms a store failure takes: the store cannot be reached or unlocked at all, or it
// answered and refused.
inline std::string secure_storage_unreachable(std::string_view reason) {
  return "Couldn't access platform secure storage: " + std::string(reason);
}
inline std::string secure_storage_failure(std::string_view reason) {
  return "Platform secure storage failure: " + std::string(reason);
}

// Outcome of one store call; `error` is the full text the page receives.
template <typename T>
struct StoreResult {
  std::optional<T> value;  // meaningful only when ok
  bool ok = true;
  std::string error;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // Writes the secret bytes (UTF-16LE) under the target name, replacing an existing entry.
  virtual StoreResult<bool> write(const std::string& target, const std::string& user,
                                  const std::vector<unsigned char>& blob) = 0;
  // Reads the bytes; a missing entry is ok with no value.
  virtual StoreResult<std::vector<unsigned char>> read(const std::string& target) = 0;
  // Deletes the entry; a missing entry is ok.
  virtual StoreResult<bool> remove(const std::string& target) = 0;
};

}  // namespace pellora
