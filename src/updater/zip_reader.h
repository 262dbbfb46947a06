#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velmora::updater {

enum class ZipFind { found, not_found, invalid };

struct ZipEntry {
  ZipFind outcome = ZipFind::not_found;
  std::string bytes;  // the entry's uncompressed content when found
  std::string error;  // why the archive cannot be read when invalid
};

// Extracts the first entry (in the order of the central directory) whose name ends in
// `name_suffix`. Reads stored and deflated entries and checks their CRC-32; an entry larger
// than `max_bytes` once uncompressed makes the archive invalid, so a small archive cannot
// expand into an unbounded allocation.
ZipEntry extract_first_zip_entry(std::string_view archive, std::string_view name_suffix,
                                 std::size_t max_bytes);

}  // namespace velmora::updater
