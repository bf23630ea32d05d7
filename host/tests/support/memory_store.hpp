// An in-memory credential store for tests of the commands around it.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "pellora/secrets.hpp"

namespace pellora::testing {

class MemoryStore final : public SecretStore {
 public:
  using Bytes = std::vector<unsigned char>;
  std::map<std::string, Bytes> entries;
  int writes = 0;
  StoreResult<bool> write(const std::string& target, const std::string&,
                          const Bytes& blob) override {
    ++writes;
    entries[target] = blob;
    return {true, true, {}};
  }
  StoreResult<Bytes> read(const std::string& target) override {
    const auto it = entries.find(target);
    if (it == entries.end()) return {std::nullopt, true, {}};
    return {it->second, true, {}};
  }
  StoreResult<bool> remove(const std::string& target) override {
    entries.erase(target);
    return {true, true, {}};
  }
};

}  // namespace pellora::testing
