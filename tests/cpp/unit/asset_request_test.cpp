/*
 * Checks that serving requests from the embedded fixture asset table gives the expected key, media
 * type and bytes. Each served body is compared with the file of the same name read from the source
 * tree's web fixture directory. The parameterised cases cover exact keys, the ".html" and
 * "/index.html" tries, and the fall back to the start page for missing or escaping paths. Separate
 * tests cover the table's own lookup, decompression of damaged bytes and the
 * extension-to-media-type rule.
 */
#include "context/asset_request.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "support/source_dir.h"

namespace velmora {
const AssetTable& fixture_assets();
}

namespace velmora {
namespace {

// Reads a fixture file whole in binary mode from the web fixture root. A file that cannot be
// opened yields an empty string, so a wrong key fails in the body comparison, not here.
std::string fixture_file(const std::string& relative) {
  const std::string root = testing::source_dir() + "/tests/cpp/fixtures/web_fixture/";
  std::ifstream in(root + relative, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string body_of(const AssetResponse& response) {
  return std::string(response.body.begin(), response.body.end());
}

struct RequestCase {
  std::string request;
  std::string expected_key;
  std::string expected_mime;
};

// Prints at most 60 characters of the request, then "...", so the 100,000-character case does not
// flood the test output.
void PrintTo(const RequestCase& c, std::ostream* out) {
  *out << '"' << c.request.substr(0, 60) << (c.request.size() > 60 ? "..." : "") << '"';
}

class AssetRequestTest : public ::testing::TestWithParam<RequestCase> {};

TEST_P(AssetRequestTest, ServesTheExpectedFile) {
  const auto& [request, expected_key, expected_mime] = GetParam();
  const auto response = serve_asset(fixture_assets(), request);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->key, expected_key);
  EXPECT_EQ(response->mime_type, expected_mime);
  // substr(1) drops the leading slash of the key, which every expected key has; "/assets/app.css"
  // reads "assets/app.css" under the fixture root.
  EXPECT_EQ(body_of(*response), fixture_file(expected_key.substr(1)));
}

INSTANTIATE_TEST_SUITE_P(
    Tries, AssetRequestTest,
    ::testing::Values(
        RequestCase{"/", "/index.html", "text/html"}, RequestCase{"", "/index.html", "text/html"},
        RequestCase{"/index.html", "/index.html", "text/html"},
        RequestCase{"/index", "/index.html", "text/html"},  // found through the ".html" try
        RequestCase{"/about", "/about.html", "text/html"},
        RequestCase{"/docs", "/docs/index.html", "text/html"},  // the "/index.html" try
        RequestCase{"/assets/app.css", "/assets/app.css", "text/css"},
        RequestCase{"/assets/module.wasm", "/assets/module.wasm", "application/wasm"},
        RequestCase{"/missing/page", "/index.html", "text/html"},
        // Requests that try to leave the table only ever get the start page.
        RequestCase{"/../../etc/passwd", "/index.html", "text/html"},
        RequestCase{"/assets/../index.html", "/index.html", "text/html"},
        RequestCase{"/assets/%2e%2e/app.css", "/index.html", "text/html"},
        RequestCase{std::string("/assets/app.css\0.js", 19), "/index.html", "text/html"},
        RequestCase{"/" + std::string(100'000, 'a'), "/index.html", "text/html"}),
    [](const ::testing::TestParamInfo<RequestCase>& param) {
      // Names cases by index, because requests hold slashes, dots, a NUL and 100,000 characters,
      // none of which fit a test name.
      return "case" + std::to_string(param.index);
    });

// A slot counts as filled when its compressed pointer is set. Each filled slot must be found at
// its own address, and the filled count must equal size(), so no key is lost or shadowed by
// another.
TEST(AssetTableTest, EveryKeyIsFoundInItsOwnSlotAndNothingElse) {
  const AssetTable& table = fixture_assets();
  EXPECT_EQ(table.size(), 5u);
  std::size_t filled = 0;
  for (const auto& slot : table.slots()) {
    if (slot.compressed == nullptr) continue;
    ++filled;
    EXPECT_EQ(table.find(slot.path), &slot) << slot.path;
    // Compression may add at most 15 bytes over the original size.
    EXPECT_LT(slot.compressed_size, slot.original_size + 16);
  }
  EXPECT_EQ(filled, table.size());
  EXPECT_EQ(table.find("index.html"), nullptr);  // keys are absolute
  EXPECT_EQ(table.find("/INDEX.HTML"), nullptr);
  EXPECT_EQ(table.find(""), nullptr);
}

TEST(AssetTableTest, DamagedBytesAreNotServed) {
  const AssetTable& table = fixture_assets();
  const EmbeddedAsset* asset = table.find("/assets/app.css");
  ASSERT_NE(asset, nullptr);
  // Copies the real asset and halves its compressed size, so the stream is cut short;
  // decompression must then give no value rather than partial bytes.
  EmbeddedAsset damaged = *asset;
  damaged.compressed_size /= 2;
  EXPECT_FALSE(decompress_asset(damaged).has_value());
}

TEST(MediaTypeTest, KnownAndUnknownExtensions) {
  EXPECT_EQ(media_type_for("/assets/inter-latin.woff2"), "font/woff2");
  EXPECT_EQ(media_type_for("/favicon.svg"), "image/svg+xml");
  EXPECT_EQ(media_type_for("/assets/index-abc.js"), "text/javascript");
  // A path with no known extension, here none at all, falls back to application/octet-stream.
  EXPECT_EQ(media_type_for("/README"), "application/octet-stream");
}

}  // namespace
}  // namespace velmora
