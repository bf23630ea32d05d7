// Serving rule for the embedded UI: path clean-up, fallbacks, decompression and content types.
#include "core/assets/assets.hpp"

#include <brotli/decode.h>

#include <array>

#include "core/text/percent.hpp"

namespace pellora {

namespace {

const EmbeddedAsset* find(std::span<const EmbeddedAsset> assets, std::string_view key) {
  for (const auto& a : assets) {
    if (a.key == key) return &a;
  }
  return nullptr;
}

}  // namespace

const EmbeddedAsset* resolve_asset(std::span<const EmbeddedAsset> assets, std::string_view raw) {
  if (!raw.empty() && raw.back() == '/') raw.remove_suffix(1);
  std::string path = text::percent_decode(raw);
  if (path.empty()) {
    path = "index.html";
  } else {
    path.erase(0, 1);
  }
  // The table is looked up by exact key only: "../" or "%2e%2e" name no key and fall back to the
  // document, so no request path can reach anything but the embedded files.
  const std::string key = "/" + path;
  for (const std::string& candidate : {key, key + ".html", key + "/index.html"}) {
    if (const auto* a = find(assets, candidate)) return a;
  }
  return find(assets, "/index.html");
}

std::string content_type_for(std::string_view key) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 14> kTypes{{
      {".html", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".ico", "image/vnd.microsoft.icon"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain"},
      {".wasm", "application/wasm"},
  }};
  for (const auto& [ext, type] : kTypes) {
    if (key.ends_with(ext)) return std::string(type);
  }
  return "application/octet-stream";
}

std::optional<std::string> brotli_decompress(const std::uint8_t* data, std::size_t size,
                                             std::size_t raw_size) {
  std::string out(raw_size, '\0');
  size_t decoded = raw_size;
  if (BrotliDecoderDecompress(size, data, &decoded, reinterpret_cast<std::uint8_t*>(out.data())) !=
          BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != raw_size) {
    return std::nullopt;
  }
  return out;
}

std::optional<ServedAsset> serve_asset(std::span<const EmbeddedAsset> assets,
                                       std::string_view path) {
  const EmbeddedAsset* a = resolve_asset(assets, path);
  if (!a) return std::nullopt;
  auto body = brotli_decompress(a->data, a->size, a->raw_size);
  if (!body) return std::nullopt;
  return ServedAsset{std::string(a->key), content_type_for(a->key), std::move(*body)};
}

}  // namespace pellora
