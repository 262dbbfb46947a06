#include "share/sources/capture_source.h"

namespace velmora::share {

nlohmann::ordered_json to_json(const CaptureSource& source) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  object["id"] = source.id;
  object["kind"] = source.kind;
  object["name"] = source.name;
  object["app"] = source.app;
  object["width"] = source.width;
  object["height"] = source.height;
  object["primary"] = source.primary;
  object["thumb"] = source.thumb ? nlohmann::ordered_json(*source.thumb) : nullptr;
  return object;
}

nlohmann::ordered_json to_json(const std::vector<CaptureSource>& sources) {
  nlohmann::ordered_json array = nlohmann::ordered_json::array();
  for (const CaptureSource& source : sources) array.push_back(to_json(source));
  return array;
}

std::string to_json_text(const std::vector<CaptureSource>& sources) {
  // Texts are made valid UTF-8 before they get here; replacing keeps a stray byte from turning
  // the whole answer into an exception.
  return to_json(sources).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace velmora::share
