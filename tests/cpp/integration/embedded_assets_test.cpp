// The asset table generated from the real front-end build.
#include "context/embedded_assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>

#include "context/asset_request.h"

namespace velmora {
namespace {

namespace fs = std::filesystem;

// This is the folder of the built front-end files; the tests read them straight from disk to
// compare them with the embedded copies.
const fs::path kWebDist = VELMORA_WEB_DIST_DIR;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string served(std::string_view request) {
  const auto response = serve_asset(embedded_assets(), request);
  // A marker text turns a missing asset into a readable mismatch in EXPECT_EQ instead of a failed
  // dereference.
  if (!response) return "<not found>";
  return std::string(response->body.begin(), response->body.end());
}

TEST(EmbeddedAssetsTest, EveryBuiltFileIsServedByteForByte) {
  std::size_t files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(kWebDist)) {
    if (!entry.is_regular_file()) continue;
    ++files;
    // Keys are "/" plus the path inside the folder with forward slashes, so assets/app.css becomes
    // "/assets/app.css".
    const std::string key = "/" + fs::relative(entry.path(), kWebDist).generic_string();
    const auto response = serve_asset(embedded_assets(), key);
    ASSERT_TRUE(response.has_value()) << key;
    EXPECT_EQ(response->key, key);
    EXPECT_EQ(std::string(response->body.begin(), response->body.end()), read_file(entry.path()))
        << key;
  }
  // With every file found, equal counts mean the table holds nothing beyond the built files.
  EXPECT_EQ(embedded_assets().size(), files);
}

TEST(EmbeddedAssetsTest, StartPageAndStylesheet) {
  const std::string start_page = read_file(kWebDist / "index.html");
  EXPECT_EQ(served("/"), start_page);
  // Paths that name no built file are answered with the start page too.
  EXPECT_EQ(served("/index"), start_page);
  EXPECT_EQ(served("/channels/123"), start_page);

  // The stylesheet the start page links to.
  std::smatch match;
  const std::regex stylesheet_link(R"re(href="(/assets/[^"]+\.css)")re");
  ASSERT_TRUE(std::regex_search(start_page, match, stylesheet_link));
  const std::string css_path = match[1];
  const auto response = serve_asset(embedded_assets(), css_path);
  ASSERT_TRUE(response.has_value());
  EXPECT_EQ(response->mime_type, "text/css");
  // Dropping the leading "/" keeps the path inside kWebDist, since appending an absolute path
  // would replace it.
  EXPECT_EQ(served(css_path), read_file(kWebDist / css_path.substr(1)));
}

}  // namespace
}  // namespace velmora
