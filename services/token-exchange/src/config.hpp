// The service's settings: read from a key=value file and the environment, checked before it serves.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace pellora::token_exchange {

inline constexpr const char* kDefaultUpstream = "https://auth.atlassian.com";
inline constexpr std::uint16_t kDefaultPort = 17704;

struct Config {
  std::string client_id;
  std::string client_secret;
  std::string upstream = kDefaultUpstream;  // the authorisation server; "/oauth/token" is appended
  std::string listen = "127.0.0.1";
  std::uint16_t port = kDefaultPort;  // 0 takes any free port (the tests do)
  std::string cert;                   // PEM certificate chain and private key: both or neither
  std::string key;
  // Not settable from outside: generous for a token endpoint, short enough that a hung
  // authorisation server answers the app with an error rather than holding its sign-in.
  std::chrono::milliseconds upstream_connect_timeout{10'000};
  std::chrono::milliseconds upstream_timeout{30'000};
  // Not settable either: what one client may hold. The app sends a request of a few hundred bytes
  // as soon as it connects, so a request head (and a TLS handshake) that has not arrived within
  // head_deadline of the accept, or a request not whole within request_deadline, comes from a
  // client that is stalling on purpose or is on a link no one could sign in over. Both are
  // counted from the accept, not from the last byte, which a byte now and then would renew.
  std::chrono::milliseconds head_deadline{5'000};
  std::chrono::milliseconds request_deadline{10'000};
  // An answer is a few hundred bytes, which the socket takes whole; ten seconds is for a client
  // that reads nothing.
  std::chrono::milliseconds write_deadline{10'000};
  // Open connections in all: each is a descriptor and, with TLS, some tens of kilobytes.
  std::size_t max_connections = 1024;
  // Per client (an IPv4 address or an IPv6 /64). Unset: 16 for each client on the network, one
  // app making one exchange at a time with room for a few behind one NAT, while one address
  // holds under 2% of max_connections; clients on loopback (the TLS terminator in front of the
  // service, which speaks for every user) share max_connections. Set, it applies to every client.
  std::optional<std::size_t> max_connections_per_client;
  // Threads for the blocking call to the authorisation server, which takes a few hundred
  // milliseconds and at most upstream_timeout: 32 exchange about a hundred a second, far beyond
  // the app's sign-ins and hourly refreshes.
  std::size_t workers = 32;

  bool tls() const { return !cert.empty(); }
};

// One environment variable's value, or null when it is unset.
using EnvLookup = std::function<const char*(const char*)>;

// The file's settings when a file is named, then the environment's over them (an empty variable
// counts as unset), then `check_config`. Errors name the line or the setting at fault and never
// quote a value: the values include the client secret.
std::expected<Config, std::string> load_config(const std::optional<std::filesystem::path>& file,
                                               const EnvLookup& env);

// Refuses settings that could not be served safely: no client credentials, a certificate
// without its key (or the reverse), plain HTTP on anything but a loopback address, or the client
// secret sent to the authorisation server in the clear over the network.
std::expected<void, std::string> check_config(const Config& config);

// Whether `address` is a numeric IPv4 or IPv6 address, and whether it is a loopback one.
bool is_ip_address(std::string_view address);
bool is_loopback_address(std::string_view address);

// The upstream token endpoint: the configured base without a trailing slash, then "/oauth/token".
std::string token_endpoint(const Config& config);

}  // namespace pellora::token_exchange
