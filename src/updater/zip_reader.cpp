/*
 * Reads a ZIP archive held in memory just far enough to pull out one entry. It finds the
 * end-of-directory record near the tail, then walks the central directory in order. For the first
 * name with the wanted suffix, it follows the local header to the data and copies it when stored
 * or inflates it through RawInflater when deflated. Then it checks the data's CRC-32. Every fault
 * becomes an invalid ZipEntry with a reason; a directory without a match yields the default,
 * not_found.
 */
#include "updater/zip_reader.h"

#include <zlib.h>

#include <cstdint>
#include <limits>

namespace velmora::updater {
namespace {

constexpr std::uint32_t kEndOfDirectorySignature = 0x06054b50;
constexpr std::uint32_t kDirectoryEntrySignature = 0x02014b50;
constexpr std::uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr std::size_t kEndOfDirectoryBytes = 22;
constexpr std::size_t kDirectoryEntryBytes = 46;
constexpr std::size_t kLocalHeaderBytes = 30;
constexpr std::size_t kMaxCommentBytes = 0xFFFF;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint16_t kEncryptedFlag = 0x0001;

// Reads little-endian, as ZIP fields are: bytes 0x34 then 0x12 read as 0x1234. The caller must
// keep at + 1 within data.
std::uint16_t read_u16(std::string_view data, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(data[at]) |
                                    static_cast<unsigned char>(data[at + 1]) << 8);
}

std::uint32_t read_u32(std::string_view data, std::size_t at) {
  return static_cast<std::uint32_t>(read_u16(data, at)) |
         static_cast<std::uint32_t>(read_u16(data, at + 2)) << 16;
}

ZipEntry invalid(std::string reason) {
  ZipEntry entry;
  entry.outcome = ZipFind::invalid;
  entry.error = "invalid zip archive: " + std::move(reason);
  return entry;
}

// A raw-deflate stream, ended when it goes out of scope.
class RawInflater {
 public:
  // Negative window bits select a bare deflate stream with no zlib header, the form ZIP entries
  // store. A failed init leaves the object unusable instead of throwing.
  RawInflater() { is_ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK; }
  ~RawInflater() {
    if (is_ready_) inflateEnd(&stream_);
  }
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;

  // Inflates all of `compressed` into exactly `out.size()` bytes.
  bool inflate_all(std::string_view compressed, std::string& out) {
    if (!is_ready_) return false;
    stream_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    stream_.next_out = reinterpret_cast<Bytef*>(out.data());
    // Both sizes fit in 32 bits: they come from 32-bit fields of the archive.
    stream_.avail_in = static_cast<uInt>(compressed.size());
    stream_.avail_out = static_cast<uInt>(out.size());
    // A stream that ends early leaves avail_out above zero, and one that needs more room than out
    // never reaches Z_STREAM_END, so either size mismatch fails.
    return inflate(&stream_, Z_FINISH) == Z_STREAM_END && stream_.avail_out == 0;
  }

 private:
  z_stream stream_{};
  bool is_ready_ = false;
};

}  // namespace

ZipEntry extract_first_zip_entry(std::string_view archive, std::string_view name_suffix,
                                 std::size_t max_bytes) {
  if (archive.size() < kEndOfDirectoryBytes) return invalid("too short");
  // The end-of-directory record sits at the end, before a comment of at most 64 KiB.
  std::size_t end_record = std::string_view::npos;
  // Example: a 100-byte archive gives lowest 0, so the scan runs from offset 78, the last place a
  // 22-byte record fits, back to 0. A larger archive stops 65,535 bytes before that last place.
  const std::size_t lowest = archive.size() > kEndOfDirectoryBytes + kMaxCommentBytes
                                 ? archive.size() - kEndOfDirectoryBytes - kMaxCommentBytes
                                 : 0;
  // Starting one past the last candidate lets the post-decrement test reach offset lowest itself
  // without wrapping below zero.
  for (std::size_t at = archive.size() - kEndOfDirectoryBytes + 1; at-- > lowest;) {
    if (read_u32(archive, at) == kEndOfDirectorySignature) {
      end_record = at;
      break;
    }
  }
  if (end_record == std::string_view::npos) return invalid("no end of central directory");

  const std::uint16_t entry_count = read_u16(archive, end_record + 10);
  const std::uint32_t directory_bytes = read_u32(archive, end_record + 12);
  const std::uint32_t directory_offset = read_u32(archive, end_record + 16);
  // These all-ones values mean the real figures live in ZIP64 records, which this reader does not
  // parse.
  if (entry_count == 0xFFFF || directory_offset == 0xFFFFFFFF) {
    return invalid("ZIP64 archives are not supported");
  }
  if (std::uint64_t{directory_offset} + directory_bytes > end_record) {
    return invalid("the central directory lies outside the archive");
  }

  std::size_t at = directory_offset;
  for (std::uint16_t index = 0; index < entry_count; ++index) {
    // Each entry is checked against the end record before its fixed fields are read, so a short or
    // misplaced directory stops here.
    if (at + kDirectoryEntryBytes > end_record ||
        read_u32(archive, at) != kDirectoryEntrySignature) {
      return invalid("bad central directory entry");
    }
    const std::uint16_t flags = read_u16(archive, at + 8);
    const std::uint16_t method = read_u16(archive, at + 10);
    const std::uint32_t crc = read_u32(archive, at + 16);
    const std::uint32_t compressed_bytes = read_u32(archive, at + 20);
    const std::uint32_t uncompressed_bytes = read_u32(archive, at + 24);
    const std::uint16_t name_bytes = read_u16(archive, at + 28);
    const std::uint16_t extra_bytes = read_u16(archive, at + 30);
    const std::uint16_t comment_bytes = read_u16(archive, at + 32);
    const std::uint32_t local_offset = read_u32(archive, at + 42);
    if (at + kDirectoryEntryBytes + name_bytes > end_record) return invalid("bad entry name");
    const std::string_view name = archive.substr(at + kDirectoryEntryBytes, name_bytes);
    // The cursor moves past the variable-length tail before the name test, so skipped entries
    // still advance the walk, and their encryption or method never matters.
    at += kDirectoryEntryBytes + name_bytes + extra_bytes + comment_bytes;
    if (!name.ends_with(name_suffix)) continue;

    if (flags & kEncryptedFlag)
      return invalid("the entry `" + std::string(name) + "` is encrypted");
    if (compressed_bytes == 0xFFFFFFFF || uncompressed_bytes == 0xFFFFFFFF) {
      return invalid("ZIP64 archives are not supported");
    }
    // Checking the declared size before allocating bounds the resize below; the inflate step then
    // holds the entry to exactly that size.
    if (uncompressed_bytes > max_bytes) {
      return invalid("the entry `" + std::string(name) + "` is larger than " +
                     std::to_string(max_bytes) + " bytes");
    }
    if (std::uint64_t{local_offset} + kLocalHeaderBytes > archive.size() ||
        read_u32(archive, local_offset) != kLocalHeaderSignature) {
      return invalid("bad local header of `" + std::string(name) + "`");
    }
    // Both lengths come from the local header, whose 30 bytes were just checked to lie within the
    // archive.
    const std::uint64_t data_offset = std::uint64_t{local_offset} + kLocalHeaderBytes +
                                      read_u16(archive, local_offset + 26) +
                                      read_u16(archive, local_offset + 28);
    if (data_offset + compressed_bytes > archive.size()) {
      return invalid("the entry `" + std::string(name) + "` is cut short");
    }
    const std::string_view compressed =
        archive.substr(static_cast<std::size_t>(data_offset), compressed_bytes);

    ZipEntry entry;
    entry.outcome = ZipFind::found;
    // The buffer is sized first so the inflater can write into it; a stored entry replaces it with
    // a copy of equal length.
    entry.bytes.resize(uncompressed_bytes);
    if (method == kStored) {
      if (compressed_bytes != uncompressed_bytes) return invalid("bad size of a stored entry");
      entry.bytes.assign(compressed);
    } else if (method == kDeflated) {
      if (!RawInflater().inflate_all(compressed, entry.bytes)) {
        return invalid("the entry `" + std::string(name) + "` does not inflate");
      }
    } else {
      return invalid("compression method " + std::to_string(method) + " is not supported");
    }
    // The checksum covers the uncompressed bytes and starts from zlib's initial value.
    const uLong actual_crc =
        crc32(crc32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(entry.bytes.data()),
              static_cast<uInt>(entry.bytes.size()));
    if (actual_crc != crc) return invalid("CRC-32 mismatch in `" + std::string(name) + "`");
    return entry;
  }
  return {};
}

}  // namespace velmora::updater
