/*
 * installable_package takes downloaded bytes and a size limit and answers either the Debian
 * package to install or an error. A Debian package passes through unchanged. From a zip, stored or
 * deflated, the first entry named with a .deb suffix is taken, and its contents must be a Debian
 * package too. Damaged, truncated or oversized archives and other bytes are refused without
 * crashing.
 */
#include "updater/update_package.h"

#include <gtest/gtest.h>

#include <random>

#include "support/update_test_context.h"

namespace velmora::updater {
namespace {

// 64 << 20 = 67,108,864 bytes, far above the fixture, so only the explicit small limit trips it.
constexpr std::size_t kLimit = 64 << 20;

class UpdatePackageTest : public ::testing::Test {
 protected:
  const std::string& deb = testing::shared_fixtures().deb;
  testing::TempFolder folder;
};

TEST_F(UpdatePackageTest, DebianPackageIsInstalledAsDownloaded) {
  ASSERT_TRUE(is_debian_package(deb));
  const auto package = installable_package(deb, kLimit);
  EXPECT_EQ(package.error, "");
  EXPECT_EQ(package.deb, deb);
}

TEST_F(UpdatePackageTest, FirstDebEntryOfAZipIsInstalled) {
  // true builds a stored (uncompressed) archive, false a deflated one; the later "second.deb" must
  // be ignored.
  for (const bool is_stored : {true, false}) {
    const std::string zip = testing::make_zip(
        folder.path(),
        {{"notes.txt", "release notes"}, {"velmora_0.7.0_amd64.deb", deb}, {"second.deb", "x"}},
        is_stored);
    const auto package = installable_package(zip, kLimit);
    EXPECT_EQ(package.error, "") << (is_stored ? "stored" : "deflated");
    EXPECT_EQ(package.deb, deb) << (is_stored ? "stored" : "deflated");
  }
}

TEST_F(UpdatePackageTest, ZipWithoutDebAnswersNotFound) {
  // An entry named just "deb" has no .deb suffix, so it is not taken.
  const std::string zip =
      testing::make_zip(folder.path(), {{"velmora.exe", "MZ"}, {"deb", deb}}, false);
  EXPECT_EQ(installable_package(zip, kLimit).error, kBinaryNotInArchive);
  // An archive with no entry at all: only the end-of-directory record.
  const std::string empty_zip = std::string("PK\x05\x06", 4) + std::string(18, '\0');
  EXPECT_EQ(installable_package(empty_zip, kLimit).error, kBinaryNotInArchive);
}

TEST_F(UpdatePackageTest, ZipWhoseDebIsNoDebianPackageIsRefused) {
  const std::string zip = testing::make_zip(folder.path(), {{"a.deb", "just text"}}, true);
  EXPECT_EQ(installable_package(zip, kLimit).error, kInvalidBinaryFormat);
}

TEST_F(UpdatePackageTest, DamagedZipIsRefusedWithoutCrashing) {
  const std::string zip = testing::make_zip(folder.path(), {{"a.deb", deb}}, false);
  std::string corrupted = zip;
  corrupted[60] = static_cast<char>(corrupted[60] ^ 0x55);  // inside the compressed data
  EXPECT_NE(installable_package(corrupted, kLimit).error, "");
  // Cut anywhere: never a read past the end.
  for (std::size_t length = 4; length < zip.size(); length += 7) {
    const auto package = installable_package(zip.substr(0, length), kLimit);
    EXPECT_NE(package.error, "") << length;
  }
  // An entry that would expand beyond the limit.
  EXPECT_NE(installable_package(zip, 16).error, "");
}

TEST_F(UpdatePackageTest, AnythingElseIsAnInvalidFormat) {
  std::mt19937 random(7);
  std::string noise(4096, '\0');
  for (auto& byte : noise) byte = static_cast<char>(random());
  std::string other_archive = deb;
  // Offset 8 follows the 8-byte "!<arch>\n" magic. The 13 bytes there are the first member's name,
  // "debian-binary" in a Debian package, so the result is an ar archive that is not a Debian
  // package.
  other_archive.replace(8, 13, "control.tar.g");  // an ar archive that is no Debian package
  for (const std::string& bytes : {noise, std::string(), std::string("MZ\x90\x00", 4),
                                   std::string("!<arch>\n"), other_archive}) {
    EXPECT_EQ(installable_package(bytes, kLimit).error, kInvalidBinaryFormat);
  }
}

}  // namespace
}  // namespace velmora::updater
