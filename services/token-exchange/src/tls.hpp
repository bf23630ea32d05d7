// Owners of OpenSSL's server objects, and the server context made from the certificate and key.
#pragma once
#include <openssl/ssl.h>

#include <expected>
#include <memory>
#include <string>

namespace pellora::token_exchange {

struct SslCtxFree {
  void operator()(SSL_CTX* ctx) const noexcept { SSL_CTX_free(ctx); }
};
struct SslFree {
  void operator()(SSL* ssl) const noexcept { SSL_free(ssl); }
};
using SslCtx = std::unique_ptr<SSL_CTX, SslCtxFree>;
using Ssl = std::unique_ptr<SSL, SslFree>;

// A TLS 1.2+ server context with the certificate chain and key from PEM files; the error names
// the file at fault, or says that the key does not belong to the certificate.
std::expected<SslCtx, std::string> make_server_context(const std::string& cert,
                                                       const std::string& key);

// The oldest error OpenSSL has queued on this thread, as its text; the queue is left empty.
std::string openssl_error();

}  // namespace pellora::token_exchange
