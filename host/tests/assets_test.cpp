// The asset-serving rule: clean-up of the path, every fallback, decompression, content types.
#include "core/assets/assets.hpp"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pellora {
namespace {

struct Fixture {
  std::vector<std::string> keys, compressed, raw;
  std::vector<EmbeddedAsset> table;

  void add(std::string key, std::string body) {
    std::string out(BrotliEncoderMaxCompressedSize(body.size()) + 16, '\0');
    size_t size = out.size();
    BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, body.size(),
                          reinterpret_cast<const uint8_t*>(body.data()), &size,
                          reinterpret_cast<uint8_t*>(out.data()));
    out.resize(size);
    keys.push_back(std::move(key));
    compressed.push_back(std::move(out));
    raw.push_back(std::move(body));
  }
  std::span<const EmbeddedAsset> assets() {
    table.clear();
    for (size_t i = 0; i < keys.size(); ++i) {
      table.push_back({keys[i], reinterpret_cast<const uint8_t*>(compressed[i].data()),
                       compressed[i].size(), raw[i].size()});
    }
    return table;
  }
};

TEST(Assets, PathsResolveToTheirAssetOrFallBackToTheDocument) {
  Fixture f;
  f.add("/index.html", "<!doctype html>doc");
  f.add("/assets/app.js", "export {}");
  f.add("/assets/site.css", "body{}");
  f.add("/about.html", "about");
  f.add("/guide/index.html", "guide");
  f.add("/a b.js", "spaced");
  const auto assets = f.assets();

  const struct {
    const char* path;
    const char* key;
  } cases[] = {
      {"", "/index.html"},
      {"/", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/app.js", "/assets/app.js"},
      {"/assets/app.js/", "/assets/app.js"},  // one trailing slash is dropped
      {"/about", "/about.html"},              // then ".html"
      {"/guide", "/guide/index.html"},        // then "/index.html"
      {"/guide/", "/guide/index.html"},
      {"/triage", "/index.html"},  // a view's name: the document
      {"/a%20b.js", "/a b.js"},    // percent-decoded before the lookup
      {"/assets%2Fapp.js", "/assets/app.js"},
      {"/%zz", "/index.html"},            // a broken escape stays as it is
      {"/../etc/passwd", "/index.html"},  // never the file system
      {"/assets/../index.html", "/index.html"},
      {"/%2e%2e/%2e%2e/etc/passwd", "/index.html"},
  };
  for (const auto& c : cases) {
    const EmbeddedAsset* a = resolve_asset(assets, c.path);
    ASSERT_NE(a, nullptr) << c.path;
    EXPECT_EQ(a->key, c.key) << c.path;
  }
}

TEST(Assets, ServesDecompressedBytesWithTheirContentType) {
  Fixture f;
  f.add("/index.html", "<!doctype html><title>Pellora</title>");
  f.add("/assets/index-x.js", "console.log('hi')");
  f.add("/assets/index-x.css", ":root{}");
  const auto assets = f.assets();

  auto doc = serve_asset(assets, "/");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->body, "<!doctype html><title>Pellora</title>");
  EXPECT_EQ(doc->content_type, "text/html");
  EXPECT_EQ(serve_asset(assets, "/assets/index-x.js")->content_type, "text/javascript");
  EXPECT_EQ(serve_asset(assets, "/assets/index-x.css")->content_type, "text/css");
  EXPECT_EQ(serve_asset(assets, "/assets/index-x.css")->body, ":root{}");
}

TEST(Assets, NothingIsServedWithoutTheDocumentOrFromDamagedData) {
  Fixture f;
  f.add("/assets/app.js", "x");
  EXPECT_EQ(serve_asset(f.assets(), "/"), std::nullopt);
  EXPECT_TRUE(serve_asset(f.assets(), "/assets/app.js"));

  Fixture broken;
  broken.add("/index.html", "document");
  broken.compressed[0][0] ^= 0x5a;
  broken.compressed[0].resize(broken.compressed[0].size() / 2);
  EXPECT_EQ(serve_asset(broken.assets(), "/"), std::nullopt);
}

}  // namespace
}  // namespace pellora
