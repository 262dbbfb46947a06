/*
 * Checks downloaded bytes against a minisign public key and signature file, each given as base64
 * of the whole file text. verify_minisign decodes both into fixed-size arrays and requires their
 * key IDs to match. It then verifies the data signature, made over the data or over its digest
 * when prehashed, and next the global signature over that signature plus the trusted comment.
 * Finally it compares any version named in the trusted comment with the announced one. A failure
 * is answered as text, and an empty string means every check passed.
 */
#include "updater/minisign.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <optional>
#include <variant>
#include <vector>

#include "text/utf8_text.h"
#include "updater/semver.h"

namespace velmora::updater {
namespace {

constexpr std::size_t kKeyIdBytes = 8;
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

std::optional<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Each 4 base64 characters give at most 3 bytes, plus 3 spare: 8 characters reserve 9 bytes, and
  // the vector is cut to the decoded length afterwards.
  std::vector<std::uint8_t> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  // No characters are ignored, so whitespace inside the text fails the decode.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// The lines of a minisign file; a final newline does not make an extra line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A trailing carriage return is dropped, so CRLF line ends split the same way.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

struct PublicKey {
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> key{};
};

struct Signature {
  bool is_prehashed = false;
  std::array<std::uint8_t, kKeyIdBytes> key_id{};
  std::array<std::uint8_t, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  std::array<std::uint8_t, crypto_sign_BYTES> global_signature{};
};

template <class T>
using Decoded = std::variant<T, std::string>;

Decoded<PublicKey> decode_public_key(std::string_view pubkey_base64) {
  const auto file = decode_base64(pubkey_base64);
  if (!file) return std::string(kInvalidMinisignEncoding);
  const std::string_view text(reinterpret_cast<const char*>(file->data()), file->size());
  const auto lines = lines_of(text);
  if (lines.size() != 2 || !lines[0].starts_with("untrusted comment:")) {
    return std::string(kInvalidMinisignEncoding);
  }
  const auto key_line = decode_base64(lines[1]);
  // The key line decodes to 2 algorithm bytes, an 8-byte key ID and the 32-byte public key, 42
  // bytes in all.
  if (!key_line || key_line->size() != 2 + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES) {
    return std::string(kInvalidMinisignEncoding);
  }
  // Checked after the length, so a short line reports bad encoding rather than an unsupported
  // algorithm.
  if ((*key_line)[0] != 'E' || (*key_line)[1] != 'd') return std::string(kUnsupportedAlgorithm);
  PublicKey key;
  std::copy_n(key_line->begin() + 2, kKeyIdBytes, key.key_id.begin());
  std::copy_n(key_line->begin() + 2 + kKeyIdBytes, key.key.size(), key.key.begin());
  return key;
}

Decoded<Signature> decode_signature(std::string_view signature_base64) {
  const auto file = decode_base64(signature_base64);
  if (!file) return std::string(kInvalidSignatureBase64);
  const std::string_view file_text(reinterpret_cast<const char*>(file->data()), file->size());
  if (!text::is_valid_utf8(file_text)) return std::string(kSignatureNotText);
  const auto lines = lines_of(file_text);
  // Exactly four lines: untrusted comment, signature, trusted comment, global signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return std::string(kInvalidMinisignEncoding);
  }
  const auto signature_line = decode_base64(lines[1]);
  const auto global_line = decode_base64(lines[3]);
  // The signature line holds 2 algorithm bytes, an 8-byte key ID and a 64-byte signature (74
  // bytes); the global line is a bare 64-byte signature.
  if (!signature_line || signature_line->size() != 2 + kKeyIdBytes + crypto_sign_BYTES ||
      !global_line || global_line->size() != crypto_sign_BYTES) {
    return std::string(kInvalidMinisignEncoding);
  }
  Signature signature;
  const char first = static_cast<char>((*signature_line)[0]);
  const char second = static_cast<char>((*signature_line)[1]);
  if (first != 'E' || (second != 'd' && second != 'D')) return std::string(kUnsupportedAlgorithm);
  // A 'D' second byte marks a signature made over a digest of the data rather than over the data
  // itself.
  signature.is_prehashed = second == 'D';
  std::copy_n(signature_line->begin() + 2, kKeyIdBytes, signature.key_id.begin());
  std::copy_n(signature_line->begin() + 2 + kKeyIdBytes, crypto_sign_BYTES,
              signature.signature.begin());
  // Everything after the prefix is kept as it is, since the global signature covers exactly these
  // bytes.
  signature.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  std::copy_n(global_line->begin(), crypto_sign_BYTES, signature.global_signature.begin());
  return signature;
}

bool versions_match(std::string_view signed_version, std::string_view announced_version) {
  const auto signed_parse = parse_semver(signed_version);
  const auto announced_parse = parse_semver(announced_version);
  if (std::holds_alternative<SemVer>(signed_parse) &&
      std::holds_alternative<SemVer>(announced_parse)) {
    // When both sides parse as semantic versions they are compared as such; otherwise both are
    // compared as text after strip_leading_v.
    return std::get<SemVer>(signed_parse) == std::get<SemVer>(announced_parse);
  }
  return strip_leading_v(signed_version) == strip_leading_v(announced_version);
}

// The version named by a tab-separated "version:" field of the trusted comment, if any.
std::optional<std::string_view> signed_version_of(std::string_view trusted_comment) {
  constexpr std::string_view kField = "version:";
  while (true) {
    const auto end = trusted_comment.find('\t');
    const std::string_view field = trusted_comment.substr(0, end);
    // The field must begin a tab-separated part: "timestamp:1\tversion:v2.0.1" matches on its
    // second part and answers strip_leading_v of "v2.0.1".
    if (field.starts_with(kField)) return strip_leading_v(field.substr(kField.size()));
    if (end == std::string_view::npos) return std::nullopt;
    trusted_comment.remove_prefix(end + 1);
  }
}

}  // namespace

std::string verify_minisign(std::string_view pubkey_base64, std::string_view signature_base64,
                            std::span<const std::uint8_t> data,
                            std::string_view announced_version) {
  // sodium_init answers a negative value only on failure and may be called again, so it runs on
  // each verification.
  if (sodium_init() < 0) return "cannot initialise libsodium";
  auto key_parse = decode_public_key(pubkey_base64);
  if (auto* error = std::get_if<std::string>(&key_parse)) return *error;
  auto signature_parse = decode_signature(signature_base64);
  if (auto* error = std::get_if<std::string>(&signature_parse)) return *error;
  const auto& key = std::get<PublicKey>(key_parse);
  const auto& signature = std::get<Signature>(signature_parse);

  // A signature made with another key is refused before any cryptographic check.
  if (key.key_id != signature.key_id) return std::string(kUnexpectedKeyId);

  std::array<std::uint8_t, crypto_generichash_BYTES_MAX> digest{};
  std::span<const std::uint8_t> message = data;
  if (signature.is_prehashed) {
    // With crypto_generichash_BYTES_MAX the digest is 64 bytes, so a package of any size is
    // verified as those 64 bytes.
    crypto_generichash(digest.data(), digest.size(), data.data(), data.size(), nullptr, 0);
    message = digest;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message.data(), message.size(),
                                  key.key.data()) != 0) {
    return std::string(kSignatureVerificationFailed);
  }
  // The global signature binds the trusted comment to the signature.
  std::vector<std::uint8_t> global_message(signature.signature.begin(), signature.signature.end());
  global_message.insert(global_message.end(), signature.trusted_comment.begin(),
                        signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.global_signature.data(), global_message.data(),
                                  global_message.size(), key.key.data()) != 0) {
    return std::string(kSignatureVerificationFailed);
  }

  // A trusted comment with no version field skips this check; only a named version that differs
  // fails, with a text naming both versions.
  if (const auto signed_version = signed_version_of(signature.trusted_comment);
      signed_version && !versions_match(*signed_version, announced_version)) {
    return "The update was signed for version " + std::string(*signed_version) +
           " but the update endpoint announced version " + std::string(announced_version) +
           ". The endpoint response may have been tampered with to force installing a "
           "different release.";
  }
  return {};
}

}  // namespace velmora::updater
