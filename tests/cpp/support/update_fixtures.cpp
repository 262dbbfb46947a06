/*
 * Builds updater test fixtures by running command-line tools. It provides a temporary folder that
 * removes itself, a command runner that captures combined output and throws on failure, binary
 * file reading and writing, and libsodium Base64 encoding. The minisign, dpkg-deb and zip helpers
 * write their inputs into the caller's folder, run the tool through run_command, and read the
 * produced file back as bytes or as Base64. The file names inside the folder are fixed, so a
 * second call with the same folder overwrites the outputs of the first.
 */
#include "support/update_fixtures.h"

#include <sodium.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>

namespace velmora::updater::testing {
namespace {

// Single quotes keep spaces in a path from splitting it into several shell arguments.
std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

struct PipeCloser {
  // This closer acts only when an exception leaves run_command; on success the pipe is released
  // and closed directly so that its exit status can be read.
  void operator()(FILE* pipe) const { pclose(pipe); }
};

}  // namespace

TempFolder::TempFolder() {
  // mkdtemp replaces the trailing XXXXXX in place, which is why it gets the string's writable
  // buffer.
  std::string pattern = (std::filesystem::temp_directory_path() / "velmora-test-XXXXXX").string();
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempFolder::~TempFolder() {
  std::error_code error;
  // The error_code overload keeps the destructor from throwing, even when the folder is already
  // gone.
  std::filesystem::remove_all(path_, error);
}

std::string run_command(const std::string& command) {
  // The 2>&1 folds the tool's error output into the captured text, so the exception message shows
  // why the command failed.
  FILE* raw = ::popen((command + " 2>&1").c_str(), "r");
  if (!raw) throw std::runtime_error("cannot run " + command);
  std::unique_ptr<FILE, PipeCloser> pipe(raw);
  std::string output;
  std::array<char, 4096> buffer{};
  // fread returns 0 at end of file or on error, which ends the loop.
  while (const std::size_t count = std::fread(buffer.data(), 1, buffer.size(), pipe.get())) {
    output.append(buffer.data(), count);
  }
  const int status = ::pclose(pipe.release());
  // A command killed by a signal fails WIFEXITED and counts as a failure, as does any non-zero
  // exit code.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw std::runtime_error(command + " failed: " + output);
  }
  return output;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing or unreadable file yields an empty string rather than an error.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void write_file(const std::filesystem::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string base64(std::string_view bytes) {
  // The encoded length includes a terminating zero. For example, 3 bytes give 4 characters plus 1,
  // so the string is trimmed back to 4 below.
  std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()),
                    bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  text.resize(text.size() - 1);  // the terminating zero
  return text;
}

MinisignKey make_minisign_key(const std::filesystem::path& folder, const std::string& name) {
  MinisignKey key;
  key.public_file = folder / (name + ".pub");
  key.secret_file = folder / (name + ".key");
  // -W makes a key without a password, so signing needs no input, and -f overwrites a key pair
  // already in the folder.
  run_command("minisign -G -W -f -p " + quoted(key.public_file) + " -s " + quoted(key.secret_file));
  // The whole .pub file is encoded, including its comment line, not just the key line.
  key.pubkey_base64 = base64(read_file(key.public_file));
  return key;
}

std::string sign_with_minisign(const MinisignKey& key, std::string_view bytes,
                               SignatureAlgorithm algorithm, const std::string& trusted_comment,
                               const std::filesystem::path& folder) {
  const auto data_file = folder / "signed.bin";
  const auto signature_file = folder / "signed.bin.minisig";
  write_file(data_file, bytes);
  std::string command = "minisign -S -s " + quoted(key.secret_file) + " -m " + quoted(data_file) +
                        " -x " + quoted(signature_file) + " -t '" + trusted_comment + "'";
  // Without -l, minisign makes its default prehashed signature.
  if (algorithm == SignatureAlgorithm::legacy) command += " -l";
  run_command(command);
  return base64(read_file(signature_file));
}

std::string make_debian_package(const std::filesystem::path& folder) {
  const auto root = folder / "deb-root";
  std::filesystem::create_directories(root / "DEBIAN");
  std::filesystem::create_directories(root / "usr/share/velmora-test");
  write_file(root / "DEBIAN/control",
             "Package: velmora-test\nVersion: 0.7.0\nArchitecture: all\n"
             "Maintainer: Velmora developers <dev@velmora.local>\nDescription: test package\n");
  write_file(root / "usr/share/velmora-test/readme", "a file inside the package\n");
  const auto package = folder / "velmora-test.deb";
  // --root-owner-group records root as the owner of every file in the archive, whatever the test
  // user is.
  run_command("dpkg-deb --root-owner-group -Zgzip --build " + quoted(root) + " " + quoted(package));
  return read_file(package);
}

std::string make_zip(const std::filesystem::path& folder, const std::vector<ZipMember>& members,
                     bool is_stored) {
  const auto content = folder / "zip-content";
  std::filesystem::create_directories(content);
  std::string names;
  for (const auto& member : members) {
    write_file(content / member.name, member.bytes);
    names += " '" + member.name + "'";
  }
  const auto archive = folder / "archive.zip";
  // zip adds to an existing archive instead of replacing it, so a stale archive would keep the
  // members of an earlier call.
  std::filesystem::remove(archive);
  // The cd makes the member names relative. -X leaves out extra file attributes, -0 stores members
  // uncompressed and -9 compresses them most.
  run_command("cd " + quoted(content) + " && zip -q -X " + (is_stored ? "-0 " : "-9 ") +
              quoted(archive) + names);
  return read_file(archive);
}

}  // namespace velmora::updater::testing
