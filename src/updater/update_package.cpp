/*
 * Turns a downloaded update into the Debian package to install. A download that already is one
 * passes through unchanged, and a ZIP archive yields its first entry ending in ".deb". Anything
 * else is refused, and each refusal comes back in `error` with `deb` left empty.
 */
#include "updater/update_package.h"

#include "updater/zip_reader.h"

namespace velmora::updater {
namespace {

constexpr std::string_view kArMagic = "!<arch>\n";
constexpr std::size_t kArHeaderBytes = 60;
constexpr std::size_t kArNameBytes = 16;

bool is_zip(std::string_view bytes) {
  return bytes.starts_with(std::string_view("PK\x03\x04", 4)) ||
         bytes.starts_with(std::string_view("PK\x05\x06", 4)) ||
         bytes.starts_with(std::string_view("PK\x07\x08", 4));
}

InstallablePackage failure(std::string_view text) {
  InstallablePackage package;
  package.error = std::string(text);
  return package;
}

}  // namespace

bool is_debian_package(std::string_view bytes) {
  // Checking the size after the magic guarantees a whole 60-byte member header to read below.
  if (!bytes.starts_with(kArMagic) || bytes.size() < kArMagic.size() + kArHeaderBytes) {
    return false;
  }
  const std::string_view header = bytes.substr(kArMagic.size(), kArHeaderBytes);
  // An ar member header always ends in a backquote and a newline at offsets 58 and 59.
  if (header.substr(58, 2) != "`\n") return false;
  // dpkg pads the name with blanks; GNU ar ends it with "/".
  std::string_view name = header.substr(0, kArNameBytes);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  if (name.ends_with('/')) name.remove_suffix(1);
  return name == "debian-binary";
}

InstallablePackage installable_package(std::string downloaded, std::size_t max_bytes) {
  if (is_debian_package(downloaded)) {
    InstallablePackage package;
    package.deb = std::move(downloaded);
    return package;
  }
  // Neither a package nor a ZIP, so it is refused before any archive parsing.
  if (!is_zip(downloaded)) return failure(kInvalidBinaryFormat);
  ZipEntry entry = extract_first_zip_entry(downloaded, ".deb", max_bytes);
  switch (entry.outcome) {
    case ZipFind::invalid:
      return failure(entry.error);
    case ZipFind::not_found:
      return failure(kBinaryNotInArchive);
    case ZipFind::found:
      break;
  }
  // dpkg would refuse anything else; refusing it here keeps the program running.
  if (!is_debian_package(entry.bytes)) return failure(kInvalidBinaryFormat);
  InstallablePackage package;
  package.deb = std::move(entry.bytes);
  return package;
}

}  // namespace velmora::updater
