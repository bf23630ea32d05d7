// The OS credential store as the credential commands see it: entries addressed by a target name.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pellora/error.hpp"

namespace pellora {

// The three ways a store call fails, with the texts the page receives: the store cannot be reached
// at all, its keyring stays locked (the entry exists but is not handed over), or it answered and
// refused.
inline Error secure_storage_unreachable(std::string_view reason) {
  return {ErrorCode::keyring_unavailable,
          "Couldn't access platform secure storage: " + std::string(reason)};
}
inline Error secure_storage_locked(std::string_view reason) {
  return {ErrorCode::keyring_locked,
          "Couldn't access platform secure storage: the keyring is "
          "locked (" +
              std::string(reason) + ")"};
}
inline Error secure_storage_failure(std::string_view reason) {
  return {ErrorCode::keyring_error, "Platform secure storage failure: " + std::string(reason)};
}

class SecretStore {
 public:
  using Bytes = std::vector<unsigned char>;

  virtual ~SecretStore() = default;
  // Writes the secret bytes (UTF-16LE) under the target name, replacing an existing entry.
  virtual Result<void> write(const std::string& target, const std::string& user,
                             const Bytes& blob) = 0;
  // Reads the bytes; a missing entry is no value, not an error.
  virtual Result<std::optional<Bytes>> read(const std::string& target) = 0;
  // Deletes the entry; a missing entry is no error.
  virtual Result<void> remove(const std::string& target) = 0;

  // A secret that may go to one web origin only ("https://api.example.com", default port left
  // out). The origin is no secret: it is kept as a plain attribute of the entry, where the
  // keyring's own tools show it, and the secret's bytes stay exactly what `write` stores.
  struct Bound {
    Bytes blob;
    std::string origin;  // empty for an entry written without one
  };
  virtual Result<void> write_bound(const std::string& target, const std::string& user,
                                   const Bytes& blob, const std::string& origin) = 0;
  virtual Result<std::optional<Bound>> read_bound(const std::string& target) = 0;
};

}  // namespace pellora
