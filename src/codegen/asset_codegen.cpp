#include "codegen/asset_codegen.h"

#include <brotli/encode.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <vector>

#include "codegen/cpp_writer.h"
#include "context/asset_hash.h"

namespace velmora::codegen {
namespace {

namespace fs = std::filesystem;

struct SourceFile {
  std::string key;
  std::vector<std::uint8_t> compressed;
  std::size_t original_size = 0;
};

std::optional<std::vector<std::uint8_t>> read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

std::vector<std::uint8_t> brotli_compress(const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(data.size()) + 64);
  std::size_t out_size = out.size();
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                            data.size(), data.data(), &out_size, out.data()) == BROTLI_FALSE) {
    return {};
  }
  out.resize(out_size);
  return out;
}

std::size_t slot_count_for(std::size_t files) {
  std::size_t slots = 1;
  while (slots < files * 2) slots *= 2;
  return slots;
}

// The first seed that puts every key in a slot of its own.
std::optional<std::uint64_t> find_seed(const std::vector<SourceFile>& files, std::size_t slots) {
  std::vector<bool> taken(slots);
  for (std::uint64_t seed = 1; seed < 1'000'000; ++seed) {
    std::fill(taken.begin(), taken.end(), false);
    bool collides = false;
    for (const auto& file : files) {
      const std::size_t slot = asset_path_hash(file.key, seed) & (slots - 1);
      if (taken[slot]) {
        collides = true;
        break;
      }
      taken[slot] = true;
    }
    if (!collides) return seed;
  }
  return std::nullopt;
}

}  // namespace

std::string generate_asset_table(const fs::path& dist, const fs::path& out,
                                 const std::string& function_name) {
  std::error_code error;
  if (!fs::is_directory(dist, error)) return "not a folder: " + dist.string();

  std::vector<SourceFile> files;
  for (const auto& entry : fs::recursive_directory_iterator(dist)) {
    if (!entry.is_regular_file()) continue;
    auto bytes = read_file(entry.path());
    if (!bytes) return "cannot read " + entry.path().string();
    SourceFile file;
    file.key = "/" + fs::relative(entry.path(), dist).generic_string();
    file.original_size = bytes->size();
    file.compressed = brotli_compress(*bytes);
    if (file.compressed.empty()) return "cannot compress " + entry.path().string();
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(),
            [](const SourceFile& a, const SourceFile& b) { return a.key < b.key; });

  const std::size_t slots = slot_count_for(files.size());
  const auto seed = find_seed(files, slots);
  if (!seed) return "no perfect hash seed found";

  std::vector<int> slot_to_file(slots, -1);
  for (std::size_t i = 0; i < files.size(); ++i) {
    slot_to_file[asset_path_hash(files[i].key, *seed) & (slots - 1)] = static_cast<int>(i);
  }

  std::ostringstream source;
  source << "// Generated from the front end's build output. Do not edit.\n"
            "#include <cstdint>\n\n#include \"context/asset_table.h\"\n\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    source << "// " << files[i].key << " (" << files[i].original_size << " bytes)\n";
    write_byte_array(source, "kAsset" + std::to_string(i), files[i].compressed);
  }
  source << "\nconstexpr velmora::EmbeddedAsset kSlots[] = {\n";
  for (int file_index : slot_to_file) {
    if (file_index < 0) {
      source << "    {},\n";
      continue;
    }
    const auto& file = files[static_cast<std::size_t>(file_index)];
    source << "    {" << cpp_string_literal(file.key) << ", kAsset" << file_index
           << ", sizeof kAsset" << file_index << ", " << file.original_size << "},\n";
  }
  source << "};\n\n}  // namespace\n\nnamespace velmora {\n\nconst AssetTable& " << function_name
         << "() {\n  static constexpr AssetTable table{" << *seed << "ULL, kSlots, " << files.size()
         << "};\n  return table;\n}\n\n}  // namespace velmora\n";

  // Only replace the output when it changed, so an unchanged front end compiles nothing.
  const std::string text = source.str();
  if (auto existing = read_file(out);
      existing && std::string(existing->begin(), existing->end()) == text) {
    return {};
  }
  std::ofstream file_out(out, std::ios::binary | std::ios::trunc);
  file_out << text;
  if (!file_out) return "cannot write " + out.string();
  return {};
}

}  // namespace velmora::codegen
