// Credential commands over the platform store: limits first, secrets as UTF-16LE, buffers wiped.
#include "core/commands/keychain.hpp"

#include <openssl/crypto.h>

#include "core/commands/args.hpp"
#include "core/commands/drafting.hpp"
#include "core/text/utf8.hpp"

namespace pellora::keychain {

namespace {

Error over_limit(std::string_view attribute, std::size_t limit) {
  return {ErrorCode::keyring_too_long, "Attribute '" + std::string(attribute) +
                                           "' is longer than platform limit of " +
                                           std::to_string(limit) + " chars"};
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

Result<Entry> read_entry(const args::Reader& reader, std::string_view command) {
  auto service = reader.text("service");
  if (!service) return unexpected<Error>(std::move(service.error()));
  // The drafting server's key is sent by the host and never handed to a page, so the page's own
  // commands may neither read it nor overwrite it.
  if (*service == drafting::kKeyService) {
    return unexpected(args::rejection(command, "service",
                                      "\"" + std::string(drafting::kKeyService) +
                                          "\" holds the drafting server's key, which only the "
                                          "drafting commands reach"));
  }
  auto account = reader.text("account");
  if (!account) return unexpected<Error>(std::move(account.error()));
  return Entry{*account, target_name(*service, *account)};
}

Result<void> check_limits(const Entry& e) {
  if (e.account.size() > kMaxAccountBytes) {
    return unexpected<Error>(over_limit("user", kMaxAccountBytes));
  }
  if (e.target.size() > kMaxTargetBytes) {
    return unexpected<Error>(over_limit("target", kMaxTargetBytes));
  }
  return {};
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

Outcome StoreCall::run(SecretStore& store) const {
  switch (kind_) {
    case Kind::write: {
      if (auto written = store.write(target_, account_, blob_); !written) {
        return unexpected<Error>(std::move(written.error()));
      }
      return JsonText::of(nullptr);
    }
    case Kind::read: {
      auto read = store.read(target_);
      if (!read) return unexpected<Error>(std::move(read.error()));
      if (!*read) return JsonText::of(nullptr);
      WipeOnExit wipe_blob(**read);
      auto text = decode_utf16le(**read);
      if (!text) return failure(ErrorCode::keyring_undecodable, std::string(kUndecodable));
      WipeOnExit wipe_text(*text);
      // The copy in the reply goes to the page; it is the one copy the page asked for.
      auto reply = JsonText::of(Json(*text));
      return reply;
    }
    case Kind::remove: {
      if (auto removed = store.remove(target_); !removed) {
        return unexpected<Error>(std::move(removed.error()));
      }
      return JsonText::of(nullptr);
    }
  }
  return failure(ErrorCode::internal, "unknown credential call");
}

Result<StoreCall> decode_set(const args::Reader& reader) {
  auto entry = read_entry(reader, "keychain_set");
  if (!entry) return unexpected<Error>(std::move(entry.error()));
  // Borrowed from the arguments: the only copy made of the secret is its UTF-16 form.
  const auto secret = reader.text_view("secret");
  if (!secret) return unexpected<Error>(secret.error());

  if (auto limits = check_limits(*entry); !limits) return unexpected<Error>(limits.error());
  if (utf16_units(*secret) * 2 > kMaxSecretBytes) {
    return unexpected<Error>(over_limit("password encoded as UTF-16", kMaxSecretBytes));
  }
  return StoreCall(StoreCall::Kind::write, std::move(entry->account), std::move(entry->target),
                   encode_utf16le(*secret));
}

Result<StoreCall> decode_get(const args::Reader& reader) {
  auto entry = read_entry(reader, "keychain_get");
  if (!entry) return unexpected<Error>(std::move(entry.error()));
  if (auto limits = check_limits(*entry); !limits) return unexpected<Error>(limits.error());
  return StoreCall(StoreCall::Kind::read, std::move(entry->account), std::move(entry->target));
}

Result<StoreCall> decode_remove(const args::Reader& reader) {
  auto entry = read_entry(reader, "keychain_delete");
  if (!entry) return unexpected<Error>(std::move(entry.error()));
  if (auto limits = check_limits(*entry); !limits) return unexpected<Error>(limits.error());
  return StoreCall(StoreCall::Kind::remove, std::move(entry->account), std::move(entry->target));
}

namespace {

Outcome run_decoded(SecretStore& store, const Result<StoreCall>& call) {
  if (!call) return unexpected<Error>(call.error());
  return call->run(store);
}

}  // namespace

Outcome set(SecretStore& store, const Json& args) {
  return run_decoded(store, decode_set(args::Reader("keychain_set", args)));
}

Outcome get(SecretStore& store, const Json& args) {
  return run_decoded(store, decode_get(args::Reader("keychain_get", args)));
}

Outcome remove(SecretStore& store, const Json& args) {
  return run_decoded(store, decode_remove(args::Reader("keychain_delete", args)));
}

}  // namespace pellora::keychain
