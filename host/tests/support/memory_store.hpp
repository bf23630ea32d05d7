// An in-memory credential store for tests of the commands around it.
#pragma once
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pellora/secrets.hpp"

namespace pellora::testing {

// Entries by target name, as the platform stores keep them; counts every call so tests can tell
// whether a refused command reached the store.
class MemoryStore final : public SecretStore {
 public:
  struct Entry {
    std::string user;
    Bytes blob;
  };
  std::map<std::string, Entry> entries;
  // The origin a bound entry was written for, by target; none for an entry written unbound.
  std::map<std::string, std::string> origins;
  int calls = 0;
  int writes = 0;
  std::optional<Error> fail_with;  // when set, every call fails with this error

  Result<void> write(const std::string& target, const std::string& user,
                     const Bytes& blob) override {
    ++calls;
    ++writes;
    if (fail_with) return unexpected<Error>(*fail_with);
    entries[target] = {user, blob};
    origins.erase(target);
    return {};
  }
  Result<void> write_bound(const std::string& target, const std::string& user, const Bytes& blob,
                           const std::string& origin) override {
    ++calls;
    ++writes;
    if (fail_with) return unexpected<Error>(*fail_with);
    entries[target] = {user, blob};
    origins[target] = origin;
    return {};
  }
  Result<std::optional<Bound>> read_bound(const std::string& target) override {
    ++calls;
    if (fail_with) return unexpected<Error>(*fail_with);
    const auto it = entries.find(target);
    if (it == entries.end()) return std::optional<Bound>();
    const auto origin = origins.find(target);
    return std::optional<Bound>(
        Bound{it->second.blob, origin == origins.end() ? std::string() : origin->second});
  }
  Result<std::optional<Bytes>> read(const std::string& target) override {
    ++calls;
    if (fail_with) return unexpected<Error>(*fail_with);
    const auto it = entries.find(target);
    if (it == entries.end()) return std::optional<Bytes>();
    return std::optional<Bytes>(it->second.blob);
  }
  Result<void> remove(const std::string& target) override {
    ++calls;
    if (fail_with) return unexpected<Error>(*fail_with);
    entries.erase(target);
    origins.erase(target);
    return {};
  }
};

}  // namespace pellora::testing
