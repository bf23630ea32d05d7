// Digests, random bytes and the Base64 forms the providers' codes, tokens and PKCE use.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace pellora::sandbox {

// The 32 raw digest bytes.
std::string sha256(std::string_view data);
// HMAC-SHA-256 of data under key: 32 raw bytes.
std::string hmac_sha256(std::string_view key, std::string_view data);
// Bytes from the system's secure random source.
std::string random_bytes(std::size_t count);

std::string base64(std::string_view bytes);
// RFC 4648 section 5 without padding, as PKCE and JWTs write it.
std::string base64url(std::string_view bytes);
// Either alphabet, padding optional; decoding stops at the first other character.
std::string base64_decode(std::string_view text);
std::string hex(std::string_view bytes);
// The first 16 bytes written as a UUID is: "8-4-4-4-12" lower-case hex digits.
std::string uuid_text(std::string_view bytes);
// The MAC that marks a token as one the sandbox minted: HMAC-SHA-256 under a key compiled into
// the sandbox, so its tokens outlive a restart while made-up ones are still refused.
std::string sandbox_mac(std::string_view data);
// `count` random decimal digits, the first not zero.
std::string random_digits(std::size_t count);

// Compares without an early exit, so a refused MAC tells nothing about where it differs.
bool same_text(std::string_view a, std::string_view b);

}  // namespace pellora::sandbox
