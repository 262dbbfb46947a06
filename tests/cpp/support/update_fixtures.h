#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace velmora::updater::testing {

// A folder under the system's temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Runs a shell command; throws with its output when it fails.
std::string run_command(const std::string& command);
std::string read_file(const std::filesystem::path& path);
void write_file(const std::filesystem::path& path, std::string_view bytes);
std::string base64(std::string_view bytes);

// A minisign key pair made by the minisign tool, without a password.
struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;
  std::string pubkey_base64;  // Base64 of the public-key file, as the configuration holds it
};
MinisignKey make_minisign_key(const std::filesystem::path& folder, const std::string& name);

enum class SignatureAlgorithm { prehashed, legacy };

// Signs `bytes` with the minisign tool; answers Base64 of the signature file.
std::string sign_with_minisign(const MinisignKey& key, std::string_view bytes,
                               SignatureAlgorithm algorithm, const std::string& trusted_comment,
                               const std::filesystem::path& folder);

// A small real Debian package built by dpkg-deb.
std::string make_debian_package(const std::filesystem::path& folder);

struct ZipMember {
  std::string name;
  std::string bytes;
};
// A ZIP archive made by the zip tool, members in the given order; `is_stored` keeps them
// uncompressed.
std::string make_zip(const std::filesystem::path& folder, const std::vector<ZipMember>& members,
                     bool is_stored);

}  // namespace velmora::updater::testing
