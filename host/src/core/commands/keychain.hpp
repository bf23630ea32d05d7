// The credential commands: limits, the UTF-16LE form of a secret, and the store calls.
#pragma once
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/commands/args.hpp"
#include "pellora/error.hpp"
#include "pellora/json.hpp"
#include "pellora/outcome.hpp"
#include "pellora/secrets.hpp"

namespace pellora::keychain {

// Counted in bytes of UTF-8, as the Windows store counts them, so a record refused there is refused
// here too.
inline constexpr std::size_t kMaxAccountBytes = 513;
inline constexpr std::size_t kMaxTargetBytes = 32767;
// Bytes of UTF-16. Our own cap, far above the Windows store's 2,560: a real Microsoft sign-in's
// token record (access, refresh and ID tokens) often passes 3,000 characters.
inline constexpr std::size_t kMaxSecretBytes = 65536;

inline constexpr std::string_view kUndecodable = "Data is not UTF-8 encoded";

// One credential command whose arguments passed every check, holding what its store call needs.
// Checking is cheap and happens where the call arrives; the store call may wait on an unlock
// prompt, so it runs elsewhere. Move-only; a secret it carries is wiped when it ends.
class StoreCall {
 public:
  enum class Kind { write, read, remove };
  StoreCall(Kind kind, std::string account, std::string target,
            std::vector<unsigned char> blob = {});
  StoreCall(StoreCall&&) = default;
  StoreCall& operator=(StoreCall&&) = delete;
  ~StoreCall();
  Outcome run(SecretStore& store) const;

 private:
  Kind kind_;
  std::string account_;
  std::string target_;
  std::vector<unsigned char> blob_;  // the secret as UTF-16LE, for a write
};

// The decoders of keychain_set, keychain_get and keychain_delete: their checks in their order and
// wording. A limit passed is keyring.too_long.
Result<StoreCall> decode_set(const args::Reader& reader);
Result<StoreCall> decode_get(const args::Reader& reader);
Result<StoreCall> decode_remove(const args::Reader& reader);

// Check and store call together, on the calling thread; at most one store call each.
Outcome set(SecretStore& store, const Json& args);
Outcome get(SecretStore& store, const Json& args);
Outcome remove(SecretStore& store, const Json& args);

// Entries are addressed by "account.service" alone, so pairs whose joined texts coincide share one.
std::string target_name(std::string_view service, std::string_view account);

// UTF-8 to UTF-16 code units, low byte first, no terminator.
std::vector<unsigned char> encode_utf16le(std::string_view text);
// Strict: nullopt for an odd byte count or an unpaired surrogate.
std::optional<std::string> decode_utf16le(std::span<const unsigned char> bytes);

// Overwrites memory that held a secret; the compiler may not drop it as a dead store.
void wipe(void* data, std::size_t size);

}  // namespace pellora::keychain
