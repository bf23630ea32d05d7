// The TLS server context: the certificate and key checked at start-up, with the texts the service
// gives when it cannot use them.
#include "tls.hpp"

#include <openssl/err.h>
#include <openssl/x509.h>

#include <array>

#include "text.hpp"

namespace pellora::token_exchange {

std::string openssl_error() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  if (code == 0) return "unknown error";
  std::array<char, 256> text{};
  ERR_error_string_n(code, text.data(), text.size());
  return text.data();
}

std::expected<SslCtx, std::string> make_server_context(const std::string& cert,
                                                       const std::string& key) {
  ERR_clear_error();
  SslCtx ctx(SSL_CTX_new(TLS_server_method()));
  if (!ctx) {
    return std::unexpected(concat({"cannot set up TLS: ", openssl_error()}));
  }
  // Nothing that calls this service needs anything older than TLS 1.2.
  SSL_CTX_set_min_proto_version(ctx.get(), TLS1_2_VERSION);
  // Renegotiation lets one client make the server repeat its costliest step at will.
  SSL_CTX_set_options(ctx.get(), SSL_OP_NO_COMPRESSION | SSL_OP_NO_RENEGOTIATION);
  // Idle connections then hold no read or write buffers.
  SSL_CTX_set_mode(ctx.get(), SSL_MODE_RELEASE_BUFFERS);

  if (SSL_CTX_use_certificate_chain_file(ctx.get(), cert.c_str()) != 1) {
    return std::unexpected(concat({"cannot use the certificate ", cert, ": ", openssl_error()}));
  }
  std::string mismatch = concat({"the key ", key, " does not belong to the certificate ", cert});
  if (SSL_CTX_use_PrivateKey_file(ctx.get(), key.c_str(), SSL_FILETYPE_PEM) != 1) {
    const unsigned long code = ERR_peek_error();
    if (ERR_GET_LIB(code) == ERR_LIB_X509 && ERR_GET_REASON(code) == X509_R_KEY_VALUES_MISMATCH) {
      ERR_clear_error();
      return std::unexpected(std::move(mismatch));
    }
    return std::unexpected(concat({"cannot use the key ", key, ": ", openssl_error()}));
  }
  if (SSL_CTX_check_private_key(ctx.get()) != 1) {
    ERR_clear_error();
    return std::unexpected(std::move(mismatch));
  }
  return ctx;
}

}  // namespace pellora::token_exchange
