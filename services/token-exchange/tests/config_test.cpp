// The service's settings: the file, the environment over it, and what it refuses to start with.
#include "config.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace pellora::token_exchange {
namespace {

using Env = std::map<std::string, std::string>;

// The settings as one line, or "error: " and the error.
std::string load(const std::optional<std::string>& file_text, const Env& env) {
  std::optional<std::filesystem::path> file;
  if (file_text) {
    file = std::filesystem::temp_directory_path() /
           ("tx-config-" + std::to_string(::getpid()) + ".conf");
    std::ofstream(*file, std::ios::binary) << *file_text;
  }
  const auto config = load_config(file, [&env](const char* name) -> const char* {
    const auto it = env.find(name);
    return it == env.end() ? nullptr : it->second.c_str();
  });
  if (file) std::filesystem::remove(*file);
  if (!config) {
    std::string error = config.error();
    if (const auto at = file ? error.find(file->string()) : std::string::npos;
        at != std::string::npos) {
      error.replace(at, file->string().size(), "<file>");
    }
    return "error: " + error;
  }
  return "id=" + config->client_id + " secret=" + config->client_secret +
         " upstream=" + config->upstream + " listen=" + config->listen +
         " port=" + std::to_string(config->port) + " cert=" + config->cert + " key=" + config->key;
}

const Env kCredentials = {{"PELLORA_TX_CLIENT_ID", "id"}, {"PELLORA_TX_CLIENT_SECRET", "s"}};
Env with(Env env, const Env& more) {
  for (const auto& [k, v] : more) env[k] = v;
  return env;
}

TEST(TokenExchangeConfig, FileThenEnvironmentThenTheChecks) {
  const std::string kDefaults =
      "upstream=https://auth.atlassian.com listen=127.0.0.1 port=17704 cert= key=";
  const struct {
    const char* name;
    std::optional<std::string> file;
    Env env;
    std::string expected;  // the settings line, or the start of the error
  } rows[] = {
      {"environment alone", std::nullopt, kCredentials, "id=id secret=s " + kDefaults},
      {"every key in the file",
       "# the sandbox\r\n\n  client_id = cid "
       "\nclient_secret=a=b==\nupstream=http://127.0.0.1:17703/"
       "\nlisten=::1\nport=18000\n",
       {},
       "id=cid secret=a=b== upstream=http://127.0.0.1:17703/ listen=::1 port=18000 cert= key="},
      {"the environment wins; an empty variable counts as unset",
       "client_id=file-id\nclient_secret=file-secret\nport=18000\n",
       {{"PELLORA_TX_CLIENT_SECRET", "env-secret"}, {"PELLORA_TX_CLIENT_ID", ""}},
       "id=file-id secret=env-secret upstream=https://auth.atlassian.com listen=127.0.0.1 "
       "port=18000 cert= key="},
      {"TLS on every address", std::nullopt,
       with(kCredentials, {{"PELLORA_TX_LISTEN", "0.0.0.0"},
                           {"PELLORA_TX_CERT", "/etc/tx/cert.pem"},
                           {"PELLORA_TX_KEY", "/etc/tx/key.pem"},
                           {"PELLORA_TX_PORT", "443"}}),
       "id=id secret=s upstream=https://auth.atlassian.com listen=0.0.0.0 port=443 "
       "cert=/etc/tx/cert.pem key=/etc/tx/key.pem"},
      {"nothing at all", std::nullopt, {}, "error: no client id"},
      {"no secret", std::nullopt, {{"PELLORA_TX_CLIENT_ID", "id"}}, "error: no client secret"},
      {"a line without '='",
       "client_id=id\nsecret-on-its-own\n",
       {},
       "error: <file> line 2: expected key=value"},
      {"an unknown key", "clientsecret=hunter2\n", kCredentials,
       "error: <file> line 1: unknown key (the keys are client_id, client_secret, upstream, "
       "listen, port, cert, key)"},
      {"a key twice", "client_id=a\nclient_id=b\n", kCredentials,
       "error: <file> line 2: client_id is set twice"},
      {"port zero", "port=0\n", kCredentials,
       "error: <file> line 1: port must be a number from 1 to 65535"},
      {"port too high", "# comment\nport=65536\n", kCredentials,
       "error: <file> line 2: port must be a number from 1 to 65535"},
      {"port not a number", std::nullopt, with(kCredentials, {{"PELLORA_TX_PORT", "80a"}}),
       "error: PELLORA_TX_PORT: port must be a number from 1 to 65535"},
      {"cert without key", std::nullopt, with(kCredentials, {{"PELLORA_TX_CERT", "c.pem"}}),
       "error: cert and key go together"},
      {"plain HTTP on every address", std::nullopt,
       with(kCredentials, {{"PELLORA_TX_LISTEN", "0.0.0.0"}}),
       "error: refusing plain HTTP on 0.0.0.0"},
      {"plain HTTP on a LAN address", std::nullopt,
       with(kCredentials, {{"PELLORA_TX_LISTEN", "192.168.1.5"}}),
       "error: refusing plain HTTP on 192.168.1.5"},
      {"a host name to listen on", std::nullopt,
       with(kCredentials, {{"PELLORA_TX_LISTEN", "localhost"}}),
       "error: listen must be a numeric IPv4 or IPv6 address"},
      {"the secret in the clear to a remote upstream", std::nullopt,
       with(kCredentials, {{"PELLORA_TX_UPSTREAM", "http://auth.example.com"}}),
       "error: upstream is plain http on a non-loopback host"},
      {"an upstream with credentials", std::nullopt,
       with(kCredentials, {{"PELLORA_TX_UPSTREAM", "https://me:hunter2@auth.atlassian.com"}}),
       "error: upstream must not carry a user name or password"},
      {"an upstream with a query", std::nullopt,
       with(kCredentials, {{"PELLORA_TX_UPSTREAM", "https://auth.atlassian.com/?x=1"}}),
       "error: upstream must not carry a query or fragment"},
      {"an upstream that is not http", std::nullopt,
       with(kCredentials, {{"PELLORA_TX_UPSTREAM", "ftp://auth.atlassian.com"}}),
       "error: upstream must be an http or https URL"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string got = load(row.file, row.env);
    EXPECT_TRUE(got.starts_with(row.expected)) << got;
    // An error names where it went wrong but never repeats a value: any of them may be the secret.
    if (got.starts_with("error: ")) {
      for (const char* value : {"secret-on-its-own", "hunter2", "clientsecret"}) {
        EXPECT_EQ(got.find(value), std::string::npos) << got;
      }
    }
  }
  const auto missing = load_config("/nonexistent/tx.conf", [](const char*) { return nullptr; });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "cannot read the config file /nonexistent/tx.conf: No such file or directory");
}

TEST(TokenExchangeConfig, LoopbackAddresses) {
  const struct {
    const char* address;
    bool loopback;
  } rows[] = {
      {"127.0.0.1", true},
      {"127.10.20.30", true},
      {"::1", true},
      {"::ffff:127.0.0.1", true},
      {"0.0.0.0", false},
      {"128.0.0.1", false},
      {"10.0.0.1", false},
      {"::", false},
      {"::ffff:10.0.0.1", false},
      {"localhost", false},
      {"", false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(is_loopback_address(row.address), row.loopback) << row.address;
  }
}

TEST(TokenExchangeConfig, TheTokenEndpointIsTheUpstreamWithOAuthTokenAppended) {
  Config config;
  for (const char* upstream : {"https://auth.atlassian.com", "https://auth.atlassian.com/"}) {
    config.upstream = upstream;
    EXPECT_EQ(token_endpoint(config), "https://auth.atlassian.com/oauth/token");
  }
  config.upstream = "http://127.0.0.1:17703";
  EXPECT_EQ(token_endpoint(config), "http://127.0.0.1:17703/oauth/token");
}

}  // namespace
}  // namespace pellora::token_exchange
