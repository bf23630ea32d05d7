// An in-memory credential store for tests of the commands around it.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "pellora/secrets.hpp"

namespace pellora::testing {

// Entries by target name, as the platform stores keep them; counts every call so tests can tell
// whether a refused command reached the store.
class MemoryStore final : public SecretStore {
 public:
  using Bytes = std::vector<unsigned char>;
  struct Entry {
    std::string user;
    Bytes blob;
  };
  std::map<std::string, Entry> entries;
  int calls = 0;
  int writes = 0;
  std::string fail_with;  // when set, every call fails with this text

  StoreResult<bool> write(const std::string& target, const std::string& user,
                          const Bytes& blob) override {
    ++calls;
    ++writes;
    if (!fail_with.empty()) return {std::nullopt, false, fail_with};
    entries[target] = {user, blob};
    return {true, true, {}};
  }
  StoreResult<Bytes> read(const std::string& target) override {
    ++calls;
    if (!fail_with.empty()) return {std::nullopt, false, fail_with};
    const auto it = entries.find(target);
    if (it == entries.end()) return {std::nullopt, true, {}};
    return {it->second.blob, true, {}};
  }
  StoreResult<bool> remove(const std::string& target) override {
    ++calls;
    if (!fail_with.empty()) return {std::nullopt, false, fail_with};
    entries.erase(target);
    return {true, true, {}};
  }
};

}  // namespace pellora::testing
