// SHA-384 through OpenSSL's one-shot digest call.
#include "util/sha384.hpp"

#include <openssl/evp.h>

#include <stdexcept>

namespace pellora {

std::string sha384(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  // Only fails when OpenSSL cannot allocate; there is no digest to fall back on then.
  if (EVP_Digest(data.data(), data.size(), out, &len, EVP_sha384(), nullptr) != 1) {
    throw std::runtime_error("SHA-384 digest failed");
  }
  return std::string(reinterpret_cast<const char*>(out), len);
}

}  // namespace pellora
