/*
 * Tests verify_minisign against signatures made by a minisign helper with the fixture keys. It
 * returns an empty string on success, or a fixed error constant or a version-mismatch sentence
 * otherwise. The cases cover both signature algorithms, tampered data, a foreign key, the trusted
 * comment's version against the announced one, and malformed signatures and public keys. Some
 * tests read the signature file the helper leaves in `folder` (signed.bin.minisig), edit it, and
 * pass it back Base64-encoded.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include "support/update_test_context.h"

namespace velmora::updater {
namespace {

using testing::SignatureAlgorithm;

// A byte view of the string's storage with no copy; it is valid only while `text` lives and is
// unchanged.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

class MinisignTest : public ::testing::Test {
 protected:
  const testing::SharedFixtures& fixtures = testing::shared_fixtures();
  testing::TempFolder folder;
  const std::string package = fixtures.deb;

  // The default comment is tab-separated and has no version field, so it is accepted whatever
  // version is announced.
  std::string sign(SignatureAlgorithm algorithm, const std::string& comment = "timestamp:1\tfile:x",
                   const testing::MinisignKey* key = nullptr) {
    return testing::sign_with_minisign(key ? *key : fixtures.key, package, algorithm, comment,
                                       folder.path());
  }
  std::string verify(const std::string& signature, const std::string& data,
                     const std::string& version = "0.7.0") {
    return verify_minisign(fixtures.key.pubkey_base64, signature, bytes_of(data), version);
  }
};

TEST_F(MinisignTest, BothAlgorithmsVerify) {
  EXPECT_EQ(verify(sign(SignatureAlgorithm::prehashed), package), "");
  EXPECT_EQ(verify(sign(SignatureAlgorithm::legacy), package), "");
}

TEST_F(MinisignTest, OneFlippedByteFailsEitherAlgorithm) {
  for (const auto algorithm : {SignatureAlgorithm::prehashed, SignatureAlgorithm::legacy}) {
    const std::string signature = sign(algorithm);
    // Flips the low bit at the first, middle and last byte, then also tries one extra trailing
    // byte.
    for (const std::size_t at : {std::size_t{0}, package.size() / 2, package.size() - 1}) {
      std::string tampered = package;
      tampered[at] = static_cast<char>(tampered[at] ^ 0x01);
      EXPECT_EQ(verify(signature, tampered), kSignatureVerificationFailed) << at;
    }
    EXPECT_EQ(verify(signature, package + "x"), kSignatureVerificationFailed);
  }
}

TEST_F(MinisignTest, AnotherKeyIsNamedAsSuch) {
  const std::string signature = sign(SignatureAlgorithm::prehashed, "t", &fixtures.other_key);
  EXPECT_EQ(verify(signature, package), kUnexpectedKeyId);
}

TEST_F(MinisignTest, TrustedCommentVersionMustMatchTheAnnouncedOne) {
  // Versions are parsed before they are compared, so a leading "v" on either side still matches.
  // Texts that are not versions must match exactly.
  const std::string signature = sign(SignatureAlgorithm::prehashed, "timestamp:1\tversion:v0.7.0");
  EXPECT_EQ(verify(signature, package, "0.7.0"), "");
  EXPECT_EQ(verify(signature, package, "v0.7.0"), "");
  EXPECT_EQ(verify(signature, package, "0.8.0"),
            "The update was signed for version 0.7.0 but the update endpoint announced version "
            "0.8.0. The endpoint response may have been tampered with to force installing a "
            "different release.");
  // Texts that are no semantic version must be identical.
  const std::string odd = sign(SignatureAlgorithm::legacy, "version:nightly");
  EXPECT_EQ(verify(odd, package, "nightly"), "");
  EXPECT_NE(verify(odd, package, "0.7.0"), "");
}

TEST_F(MinisignTest, TamperedTrustedCommentFailsTheGlobalSignature) {
  const std::string signature = sign(SignatureAlgorithm::prehashed, "timestamp:1\tversion:0.7.0");
  std::string file = testing::read_file(folder.path() / "signed.bin.minisig");
  const auto at = file.find("version:0.7.0");
  ASSERT_NE(at, std::string::npos);
  // 13 is the length of "version:0.7.0". The global signature covers the trusted comment, so the
  // edit fails even though it now agrees with the announced 0.8.0.
  file.replace(at, 13, "version:0.8.0");
  EXPECT_EQ(verify(testing::base64(file), package, "0.8.0"), kSignatureVerificationFailed);
}

TEST_F(MinisignTest, MalformedSignaturesAreRefused) {
  const std::string file = testing::read_file(
      (sign(SignatureAlgorithm::prehashed), folder.path() / "signed.bin.minisig"));
  const auto lines_end = file.find('\n');
  struct Case {
    std::string name;
    std::string signature;
    std::string_view expected;
  };
  std::string unknown_algorithm = file;
  // The first line is the untrusted comment; the signature line starts right after its newline.
  const auto signature_line = lines_end + 1;
  const std::vector<Case> cases = {
      {"not Base64", "!!!not base64!!!", kInvalidSignatureBase64},
      {"Base64 with a bad length", "QUJD=", kInvalidSignatureBase64},
      {"not text", testing::base64("\xff\xfe\x00\x01"), kSignatureNotText},
      {"empty file", testing::base64(""), kInvalidMinisignEncoding},
      {"three lines", testing::base64(file.substr(0, file.rfind('\n', file.size() - 2) + 1)),
       kInvalidMinisignEncoding},
      {"no comment prefix", testing::base64(file.substr(lines_end + 1)), kInvalidMinisignEncoding},
      {"signature line cut",
       testing::base64(file.substr(0, signature_line + 20) + "\n" +
                       file.substr(file.find('\n', signature_line) + 1)),
       kInvalidMinisignEncoding},
      {"public key used as signature", fixtures.key.pubkey_base64, kInvalidMinisignEncoding},
  };
  for (const auto& entry : cases) {
    EXPECT_EQ(verify(entry.signature, package), entry.expected) << entry.name;
  }

  // An algorithm other than "Ed" and "ED": rebuild the signature line with "Ex".
  const std::string line =
      file.substr(signature_line, file.find('\n', signature_line) - signature_line);
  std::string raw(line.size(), '\0');
  std::size_t length = 0;
  // Decodes the signature line with libsodium. The decoded form is shorter than the text, so a
  // buffer the size of the line is enough.
  ASSERT_EQ(
      sodium_base642bin(reinterpret_cast<unsigned char*>(raw.data()), raw.size(), line.data(),
                        line.size(), nullptr, &length, nullptr, sodium_base64_VARIANT_ORIGINAL),
      0);
  raw.resize(length);
  // The algorithm is the first two bytes; changing the second makes it "Ex".
  raw[1] = 'x';
  unknown_algorithm.replace(signature_line, line.size(), testing::base64(raw));
  EXPECT_EQ(verify(testing::base64(unknown_algorithm), package), kUnsupportedAlgorithm);
}

TEST_F(MinisignTest, MalformedPublicKeyIsRefused) {
  const std::string signature = sign(SignatureAlgorithm::prehashed);
  // Not Base64, a comment line with no key line, and a key line too short to hold a key.
  for (const std::string& key :
       {std::string("not base64!"), testing::base64("untrusted comment: x\n"),
        testing::base64("untrusted comment: x\nAAAA\n")}) {
    EXPECT_EQ(verify_minisign(key, signature, bytes_of(package), "0.7.0"), kInvalidMinisignEncoding)
        << key;
  }
}

}  // namespace
}  // namespace velmora::updater
