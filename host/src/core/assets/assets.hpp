// The embedded UI files and the rule that maps a request path to one of them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace pellora {

// One file of the UI build, stored Brotli-compressed in the executable.
struct EmbeddedAsset {
  std::string_view key;  // "/index.html", "/assets/index-….js"
  const std::uint8_t* data;
  std::size_t size;      // compressed bytes
  std::size_t raw_size;  // bytes once decompressed
};

struct ServedAsset {
  std::string key;
  std::string content_type;
  std::string body;
};

// The generated table of the UI build (empty in builds that load the dev server).
std::span<const EmbeddedAsset> embedded_assets();

// Picks the asset a request path names, falling back to the document; nullopt when even the
// document is missing. Never touches the file system.
const EmbeddedAsset* resolve_asset(std::span<const EmbeddedAsset> assets, std::string_view path);

// Resolves, decompresses and types one request; nullopt when nothing can be served.
std::optional<ServedAsset> serve_asset(std::span<const EmbeddedAsset> assets,
                                       std::string_view path);

std::string content_type_for(std::string_view key);

// Brotli-decompresses `raw_size` bytes; nullopt when the data is damaged.
std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size,
                                             std::size_t raw_size);

}  // namespace pellora
