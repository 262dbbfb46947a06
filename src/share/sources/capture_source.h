#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace velmora::share {

// One capturable screen or window as the share picker shows it.
struct CaptureSource {
  std::string id;    // "screen:<n>" or "window:<n>"
  std::string kind;  // "screen" or "window"
  std::string name;
  std::string app;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool primary = false;
  std::optional<std::string> thumb;  // "data:image/jpeg;base64,..."
};

// The record as the page receives it; the key order is part of the contract, hence ordered_json.
nlohmann::ordered_json to_json(const CaptureSource& source);
nlohmann::ordered_json to_json(const std::vector<CaptureSource>& sources);

// The list as compact JSON text.
std::string to_json_text(const std::vector<CaptureSource>& sources);

}  // namespace velmora::share
