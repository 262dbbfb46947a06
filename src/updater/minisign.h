#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace velmora::updater {

// Failure texts of the verification.
inline constexpr std::string_view kInvalidMinisignEncoding = "Invalid encoding in minisign data";
inline constexpr std::string_view kSignatureVerificationFailed =
    "The signature verification failed";
inline constexpr std::string_view kUnexpectedKeyId =
    "The signature was created with a different key than the one provided";
inline constexpr std::string_view kUnsupportedAlgorithm =
    "This signature algorithm is not supported by this implementation";
inline constexpr std::string_view kInvalidSignatureBase64 =
    "invalid Base64 in the update signature";
inline constexpr std::string_view kSignatureNotText =
    "The signature is not decodable; it must be the contents of the signature file, as a string";

// Verifies a minisign signature over `data`.
// `pubkey_base64`: Base64 of a minisign public-key file (comment line and key line).
// `signature_base64`: Base64 of a minisign signature file; both the "Ed" (the bytes signed
// directly) and the "ED" (their BLAKE2b-512 hash signed) algorithms are accepted.
// `announced_version`: when the trusted comment carries a tab-separated "version:" field, it
// must name this version.
// Answers an empty text when the signature holds, otherwise the reason it does not.
std::string verify_minisign(std::string_view pubkey_base64, std::string_view signature_base64,
                            std::span<const std::uint8_t> data, std::string_view announced_version);

}  // namespace velmora::updater
