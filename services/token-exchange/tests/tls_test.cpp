// HTTPS with the service's own certificate and key, handshakes that stall, and the refusals when
// the certificate or key cannot be used.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "support.hpp"

namespace pellora::token_exchange::test {
namespace {

struct KeyDeleter {
  void operator()(EVP_PKEY* key) const noexcept { EVP_PKEY_free(key); }
};
struct CertDeleter {
  void operator()(X509* cert) const noexcept { X509_free(cert); }
};
struct BioDeleter {
  void operator()(BIO* bio) const noexcept { BIO_free(bio); }
};
struct ExtensionDeleter {
  void operator()(X509_EXTENSION* ext) const noexcept { X509_EXTENSION_free(ext); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyDeleter>;

// A temporary folder with a self-signed certificate for 127.0.0.1, its key and a stranger key.
class Credentials {
 public:
  Credentials()
      : dir_(std::filesystem::temp_directory_path() / ("tx-tls-" + std::to_string(::getpid()))) {
    std::filesystem::create_directories(dir_);
    const Key key(EVP_EC_gen("P-256"));
    const Key stranger(EVP_EC_gen("P-256"));
    const std::unique_ptr<X509, CertDeleter> cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    const std::unique_ptr<X509_EXTENSION, ExtensionDeleter> san(
        X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, "IP:127.0.0.1"));
    X509_add_ext(cert.get(), san.get(), -1);
    X509_sign(cert.get(), key.get(), EVP_sha256());

    write(cert_path(), [&](BIO* bio) { PEM_write_bio_X509(bio, cert.get()); });
    write(key_path(), [&](BIO* bio) {
      PEM_write_bio_PrivateKey(bio, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    write(stranger_key_path(), [&](BIO* bio) {
      PEM_write_bio_PrivateKey(bio, stranger.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
  }
  ~Credentials() { std::filesystem::remove_all(dir_); }

  std::string cert_path() const { return (dir_ / "cert.pem").string(); }
  std::string key_path() const { return (dir_ / "key.pem").string(); }
  std::string stranger_key_path() const { return (dir_ / "stranger.pem").string(); }

 private:
  template <typename Write>
  static void write(const std::string& path, Write w) {
    const std::unique_ptr<BIO, BioDeleter> bio(BIO_new_file(path.c_str(), "w"));
    ASSERT_TRUE(bio) << path;
    w(bio.get());
  }
  std::filesystem::path dir_;
};

TEST(TokenExchangeTls, ServesHttpsWithItsOwnCertificateAndKey) {
  const Credentials files;
  FakeUpstream upstream;
  Config config = config_for(upstream.base_url());
  config.cert = files.cert_path();
  config.key = files.key_path();
  const RunningService service(config);

  httplib::SSLClient client("127.0.0.1", service.port());
  client.set_ca_cert_path(files.cert_path().c_str());
  client.enable_server_certificate_verification(true);
  const auto result = client.Post(
      "/jira/token", R"({"grant_type":"refresh_token","refresh_token":"r"})", "application/json");
  EXPECT_EQ(outcome(result), R"(200 {"access_token":"a","expires_in":3600})");
  // No plain HTTP beside it.
  EXPECT_FALSE(service.client().Post("/jira/token", "{}", "application/json"));
}

TEST(TokenExchangeTls, HandshakesThatNeverFinishAreCutAndHoldNoOneUp) {
  const Credentials files;
  FakeUpstream upstream;
  Config config = config_for(upstream.base_url());
  config.cert = files.cert_path();
  config.key = files.key_path();
  config.head_deadline = std::chrono::milliseconds(1'000);
  const RunningService service(config);

  // Silent, or the first bytes of a TLS record and nothing more.
  std::vector<RawClient> stalled;
  for (int i = 0; i < 100; ++i) {
    stalled.emplace_back(service.port());
    if (i % 2 == 1) stalled.back().send(std::string("\x16\x03\x01\x00", 4));
  }
  httplib::SSLClient client("127.0.0.1", service.port());
  client.set_ca_cert_path(files.cert_path().c_str());
  client.enable_server_certificate_verification(true);
  const auto start = std::chrono::steady_clock::now();
  const auto result = client.Post(
      "/jira/token", R"({"grant_type":"refresh_token","refresh_token":"r"})", "application/json");
  EXPECT_EQ(outcome(result), R"(200 {"access_token":"a","expires_in":3600})");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  for (const auto& c : stalled) {
    const auto cut = c.read_to_close(std::chrono::seconds(3));
    ASSERT_TRUE(cut.has_value());
    EXPECT_EQ(*cut, "");
  }
}

TEST(TokenExchangeTls, RefusesToStartWithACertificateOrKeyItCannotUse) {
  const Credentials files;
  const struct {
    std::string cert;
    std::string key;
    std::string error;
  } rows[] = {
      {"/nonexistent/cert.pem", files.key_path(),
       "cannot use the certificate /nonexistent/cert.pem"},
      {files.cert_path(), "/nonexistent/key.pem", "cannot use the key /nonexistent/key.pem"},
      {files.cert_path(), files.cert_path(), "cannot use the key " + files.cert_path()},
      {files.cert_path(), files.stranger_key_path(),
       "the key " + files.stranger_key_path() + " does not belong to the certificate " +
           files.cert_path()},
  };
  for (const auto& row : rows) {
    Config config = config_for("https://auth.atlassian.com");
    config.cert = row.cert;
    config.key = row.key;
    const auto service = Service::create(config, nullptr);
    ASSERT_FALSE(service) << row.error;
    EXPECT_TRUE(service.error().starts_with(row.error)) << service.error();
  }
}

}  // namespace
}  // namespace pellora::token_exchange::test
