// Reading and checking the service's settings.
#include "config.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <utility>

#include "util/curl.hpp"

namespace pellora::token_exchange {
namespace {

struct Setting {
  const char* key;  // in the file
  const char* env;  // in the environment
  std::string Config::*field;
};

// The port is a number and has its own parser; every other setting is text.
constexpr const char* kPortKey = "port";
constexpr const char* kPortEnv = "PELLORA_TX_PORT";
const std::array<Setting, 6> kTextSettings{{
    {"client_id", "PELLORA_TX_CLIENT_ID", &Config::client_id},
    {"client_secret", "PELLORA_TX_CLIENT_SECRET", &Config::client_secret},
    {"upstream", "PELLORA_TX_UPSTREAM", &Config::upstream},
    {"listen", "PELLORA_TX_LISTEN", &Config::listen},
    {"cert", "PELLORA_TX_CERT", &Config::cert},
    {"key", "PELLORA_TX_KEY", &Config::key},
}};
constexpr const char* kKnownKeys = "client_id, client_secret, upstream, listen, port, cert, key";

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value == 0 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

// Sets `key` to `value`; false when the key is not one of ours. `where` prefixes errors.
std::expected<bool, std::string> apply(Config& config, std::string_view key, std::string_view value,
                                       const std::string& where) {
  if (key == kPortKey) {
    const auto port = parse_port(value);
    if (!port) return std::unexpected(where + "port must be a number from 1 to 65535");
    config.port = *port;
    return true;
  }
  for (const auto& s : kTextSettings) {
    if (key == s.key) {
      config.*s.field = std::string(value);
      return true;
    }
  }
  return false;
}

std::expected<void, std::string> read_file(Config& config, const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) {
    return std::unexpected("cannot read the config file " + file.string() + ": " +
                           std::strerror(errno));
  }
  std::set<std::string, std::less<>> seen;
  std::string raw;
  for (int number = 1; std::getline(in, raw); ++number) {
    const std::string_view line = trim(raw);
    if (line.empty() || line.front() == '#') continue;
    // A line is never quoted back: a stray one may well be the secret itself.
    const std::string where = file.string() + " line " + std::to_string(number) + ": ";
    const std::size_t equals = line.find('=');
    if (equals == std::string_view::npos) {
      return std::unexpected(where + "expected key=value");
    }
    const std::string_view key = trim(line.substr(0, equals));
    const auto known = apply(config, key, trim(line.substr(equals + 1)), where);
    if (!known) return std::unexpected(known.error());
    if (!*known) {
      return std::unexpected(where + "unknown key (the keys are " + kKnownKeys + ")");
    }
    if (!seen.emplace(key).second) {
      return std::unexpected(where + std::string(key) + " is set twice");
    }
  }
  if (in.bad()) return std::unexpected("cannot read the config file " + file.string());
  return {};
}

std::expected<void, std::string> read_env(Config& config, const EnvLookup& env) {
  const auto value = [&env](const char* name) -> std::optional<std::string_view> {
    const char* v = env(name);
    if (v == nullptr || *v == '\0') return std::nullopt;
    return std::string_view(v);
  };
  for (const auto& s : kTextSettings) {
    if (const auto v = value(s.env)) config.*s.field = std::string(*v);
  }
  if (const auto v = value(kPortEnv)) {
    const auto applied = apply(config, kPortKey, *v, std::string(kPortEnv) + ": ");
    if (!applied) return std::unexpected(applied.error());
  }
  return {};
}

std::string_view without_brackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host.remove_prefix(1);
    host.remove_suffix(1);
  }
  return host;
}

std::expected<void, std::string> check_upstream(const std::string& upstream) {
  const std::string bad = "upstream must be an http or https URL of the authorisation server";
  const util::CurlUrl url(curl_url());
  if (!url || curl_url_set(url.get(), CURLUPART_URL, upstream.c_str(), 0) != CURLUE_OK) {
    return std::unexpected(bad);
  }
  const auto scheme = util::url_part(url, CURLUPART_SCHEME);
  const auto host = util::url_part(url, CURLUPART_HOST);
  if (!scheme || (*scheme != "http" && *scheme != "https") || !host || host->empty()) {
    return std::unexpected(bad);
  }
  if (util::url_part(url, CURLUPART_USER) || util::url_part(url, CURLUPART_PASSWORD)) {
    return std::unexpected("upstream must not carry a user name or password");
  }
  if (util::url_part(url, CURLUPART_QUERY) || util::url_part(url, CURLUPART_FRAGMENT)) {
    return std::unexpected("upstream must not carry a query or fragment");
  }
  const std::string_view bare = without_brackets(*host);
  if (*scheme == "http" && bare != "localhost" && !is_loopback_address(bare)) {
    return std::unexpected(
        "upstream is plain http on a non-loopback host: the client secret would cross the "
        "network in the clear (use https)");
  }
  return {};
}

}  // namespace

bool is_ip_address(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  in6_addr v6{};
  return inet_pton(AF_INET, text.c_str(), &v4) == 1 || inet_pton(AF_INET6, text.c_str(), &v6) == 1;
}

bool is_loopback_address(std::string_view address) {
  const std::string text(address);
  in_addr v4{};
  if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;  // 127.0.0.0/8
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, text.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    // An IPv4-mapped loopback address (::ffff:127.x.y.z).
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::expected<Config, std::string> load_config(const std::optional<std::filesystem::path>& file,
                                               const EnvLookup& env) {
  Config config;
  if (file) {
    if (auto read = read_file(config, *file); !read) return std::unexpected(read.error());
  }
  if (auto read = read_env(config, env); !read) return std::unexpected(read.error());
  if (auto checked = check_config(config); !checked) return std::unexpected(checked.error());
  return config;
}

std::expected<void, std::string> check_config(const Config& config) {
  if (config.client_id.empty()) {
    return std::unexpected(
        "no client id: set client_id in the config file or PELLORA_TX_CLIENT_ID");
  }
  if (config.client_secret.empty()) {
    return std::unexpected(
        "no client secret: set client_secret in the config file or PELLORA_TX_CLIENT_SECRET");
  }
  if (auto upstream = check_upstream(config.upstream); !upstream) return upstream;
  if (!is_ip_address(config.listen)) {
    return std::unexpected("listen must be a numeric IPv4 or IPv6 address");
  }
  if (config.cert.empty() != config.key.empty()) {
    return std::unexpected("cert and key go together: give both or neither");
  }
  if (!config.tls() && !is_loopback_address(config.listen)) {
    return std::unexpected("refusing plain HTTP on " + config.listen +
                           ": give cert and key, or listen on a loopback address (127.0.0.1 or "
                           "::1) behind a TLS terminator");
  }
  return {};
}

std::string token_endpoint(const Config& config) {
  std::string_view base = config.upstream;
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base) + "/oauth/token";
}

}  // namespace pellora::token_exchange
