// Credential commands over the platform store: limits first, secrets as UTF-16LE, buffers wiped.
#include "core/commands/keychain.hpp"

#include <openssl/crypto.h>

#include "core/commands/args.hpp"
#include "core/text/utf8.hpp"

namespace pellora::keychain {

namespace {

std::string over_limit(std::string_view attribute, std::size_t limit) {
  return "Attribute '" + std::string(attribute) + "' is longer than platform limit of " +
         std::to_string(limit) + " chars";
}

// Wipes a buffer that held a secret when it goes out of scope, whichever way the command leaves.
template <typename Buffer>
class WipeOnExit {
 public:
  explicit WipeOnExit(Buffer& b) : b_(b) {}
  ~WipeOnExit() { wipe(b_.data(), b_.size()); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Buffer& b_;
};

// The address of one entry, read and checked the same way by all three commands.
struct Entry {
  std::string account;
  std::string target;
};

args::Decoded<Entry> read_entry(const args::Reader& reader) {
  auto service = reader.text("service");
  if (!service) return std::unexpected(service.error());
  auto account = reader.text("account");
  if (!account) return std::unexpected(account.error());
  return Entry{*account, target_name(*service, *account)};
}

std::optional<std::string> limit_error(const Entry& e) {
  if (e.account.size() > kMaxAccountBytes) return over_limit("user", kMaxAccountBytes);
  if (e.target.size() > kMaxTargetBytes) return over_limit("target", kMaxTargetBytes);
  return std::nullopt;
}

// UTF-16 code units of a UTF-8 text: two for characters outside the BMP, else one. Counted
// without encoding so an oversized secret is never copied.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  text::for_each_code_point(text, [&units](std::uint32_t cp) {
    units += cp >= 0x10000 ? 2 : 1;
    return true;
  });
  return units;
}

}  // namespace

void wipe(void* data, std::size_t size) {
  if (data && size) OPENSSL_cleanse(data, size);
}

std::string target_name(std::string_view service, std::string_view account) {
  std::string t;
  t.reserve(account.size() + 1 + service.size());
  t.append(account).append(".").append(service);
  return t;
}

std::vector<unsigned char> encode_utf16le(std::string_view text) {
  std::vector<unsigned char> out;
  // Never more than two bytes per UTF-8 byte; reserving it all means no reallocation leaves an
  // unwiped copy behind.
  out.reserve(text.size() * 2);
  auto put = [&out](std::uint32_t unit) {
    out.push_back(static_cast<unsigned char>(unit & 0xff));
    out.push_back(static_cast<unsigned char>(unit >> 8));
  };
  // Texts from the page are valid UTF-8 (the JSON parser guarantees it); a broken sequence
  // becomes U+FFFD rather than failing a write.
  text::for_each_code_point(text, [&put](std::uint32_t cp) {
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xd800 + (cp >> 10));
      put(0xdc00 + (cp & 0x3ff));
    } else {
      put(cp);
    }
    return true;
  });
  return out;
}

std::optional<std::string> decode_utf16le(std::span<const unsigned char> bytes) {
  if (bytes.size() % 2 != 0) return std::nullopt;
  std::string out;
  // At most three UTF-8 bytes per code unit: reserved up front so no partial copy is left behind.
  out.reserve(bytes.size() / 2 * 3);
  auto unit_at = [&bytes](std::size_t i) {
    return static_cast<std::uint32_t>(bytes[i]) | (static_cast<std::uint32_t>(bytes[i + 1]) << 8);
  };
  for (std::size_t i = 0; i < bytes.size(); i += 2) {
    std::uint32_t cp = unit_at(i);
    if (cp >= 0xdc00 && cp < 0xe000) {
      wipe(out.data(), out.size());
      return std::nullopt;
    }
    if (cp >= 0xd800 && cp < 0xdc00) {
      const std::uint32_t low = i + 3 < bytes.size() ? unit_at(i + 2) : 0;
      if (low < 0xdc00 || low >= 0xe000) {
        wipe(out.data(), out.size());
        return std::nullopt;
      }
      cp = 0x10000 + ((cp - 0xd800) << 10) + (low - 0xdc00);
      i += 2;
    }
    text::append_utf8(out, cp);
  }
  return out;
}

StoreCall::StoreCall(Kind kind, std::string account, std::string target,
                     std::vector<unsigned char> blob)
    : kind_(kind),
      account_(std::move(account)),
      target_(std::move(target)),
      blob_(std::move(blob)) {}

// A moved-from call holds an empty blob, so only the last owner wipes anything.
StoreCall::~StoreCall() { wipe(blob_.data(), blob_.size()); }

CommandResult StoreCall::run(SecretStore& store) const {
  switch (kind_) {
    case Kind::write: {
      const auto written = store.write(target_, account_, blob_);
      if (!written.ok) return CommandResult::failure(written.error);
      return CommandResult::success(nullptr);
    }
    case Kind::read: {
      auto read = store.read(target_);
      if (!read.ok) return CommandResult::failure(read.error);
      if (!read.value) return CommandResult::success(nullptr);
      WipeOnExit wipe_blob(*read.value);
      auto text = decode_utf16le(*read.value);
      if (!text) return CommandResult::failure(std::string(kUndecodable));
      WipeOnExit wipe_text(*text);
      // The copy in the reply goes to the page; it is the one copy the page asked for.
      return CommandResult::success(Json(*text));
    }
    case Kind::remove: {
      const auto removed = store.remove(target_);
      if (!removed.ok) return CommandResult::failure(removed.error);
      return CommandResult::success(nullptr);
    }
  }
  return CommandResult::failure("unknown credential call");
}

std::expected<StoreCall, std::string> prepare_set(const Json& args) {
  const args::Reader reader("keychain_set", args);
  auto entry = read_entry(reader);
  if (!entry) return std::unexpected(entry.error());
  // Borrowed from the arguments: the only copy made of the secret is its UTF-16 form.
  const auto secret = reader.text_view("secret");
  if (!secret) return std::unexpected(secret.error());

  if (auto error = limit_error(*entry)) return std::unexpected(*error);
  if (utf16_units(*secret) * 2 > kMaxSecretBytes) {
    return std::unexpected(over_limit("password encoded as UTF-16", kMaxSecretBytes));
  }
  return StoreCall(StoreCall::Kind::write, std::move(entry->account), std::move(entry->target),
                   encode_utf16le(*secret));
}

std::expected<StoreCall, std::string> prepare_get(const Json& args) {
  const args::Reader reader("keychain_get", args);
  auto entry = read_entry(reader);
  if (!entry) return std::unexpected(entry.error());
  if (auto error = limit_error(*entry)) return std::unexpected(*error);
  return StoreCall(StoreCall::Kind::read, std::move(entry->account), std::move(entry->target));
}

std::expected<StoreCall, std::string> prepare_remove(const Json& args) {
  const args::Reader reader("keychain_delete", args);
  auto entry = read_entry(reader);
  if (!entry) return std::unexpected(entry.error());
  if (auto error = limit_error(*entry)) return std::unexpected(*error);
  return StoreCall(StoreCall::Kind::remove, std::move(entry->account), std::move(entry->target));
}

namespace {

CommandResult run_prepared(SecretStore& store, const std::expected<StoreCall, std::string>& call) {
  return call ? call->run(store) : CommandResult::failure(call.error());
}

}  // namespace

CommandResult set(SecretStore& store, const Json& args) {
  return run_prepared(store, prepare_set(args));
}

CommandResult get(SecretStore& store, const Json& args) {
  return run_prepared(store, prepare_get(args));
}

CommandResult remove(SecretStore& store, const Json& args) {
  return run_prepared(store, prepare_remove(args));
}

}  // namespace pellora::keychain
