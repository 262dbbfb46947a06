/*
 * Builds the platform keys a manifest is searched with and substitutes the updater's URL
 * placeholders, both from the compile-time target and architecture and the packaged flag.
 */
#include "updater/platform_target.h"

#include <utility>

namespace velmora::updater {
namespace {

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again and the loop cannot run forever.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

std::vector<std::string> platform_keys(bool is_packaged_deb) {
  const std::string plain = std::string(kTarget) + "-" + std::string(kArch);
  if (!is_packaged_deb) return {plain};
  // For example, on x86_64 a packaged program tries "linux-x86_64-deb" first and then
  // "linux-x86_64".
  return {plain + "-" + std::string(kDebBundle), plain};
}

std::string fill_url_placeholders(std::string url, std::string_view current_version,
                                  bool is_packaged_deb) {
  const std::pair<std::string_view, std::string_view> values[] = {
      {"current_version", current_version},
      {"target", kTarget},
      {"arch", kArch},
      {"bundle_type", is_packaged_deb ? kDebBundle : std::string_view("unknown")},
  };
  for (const auto& [name, value] : values) {
    replace_all(url, "{{" + std::string(name) + "}}", value);
    // Lower- and upper-case hex digits are both valid percent-encodings.
    replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", value);
    replace_all(url, "%7b%7b" + std::string(name) + "%7d%7d", value);
  }
  return url;
}

}  // namespace velmora::updater
