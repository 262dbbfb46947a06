#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::shell {

// Named arguments of a page operation. The page sends an object; anything else, or a member of
// another type, reads as absent.
inline std::optional<std::string> string_argument(const nlohmann::json& args,
                                                  std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  const auto found = args.find(key);
  if (found == args.end() || !found->is_string()) return std::nullopt;
  return found->get<std::string>();
}

inline std::optional<bool> bool_argument(const nlohmann::json& args, std::string_view key) {
  if (!args.is_object()) return std::nullopt;
  const auto found = args.find(key);
  if (found == args.end() || !found->is_boolean()) return std::nullopt;
  return found->get<bool>();
}

// The rejection text for an argument that is missing or of the wrong type.
inline std::string invalid_argument_text(std::string_view operation, std::string_view key,
                                         std::string_view type) {
  return "invalid args for " + std::string(operation) + ": `" + std::string(key) + "` must be " +
         std::string(type);
}

}  // namespace velmora::shell
