#include "bridge/command_request.h"

#include <iterator>

#include "bridge/value_description.h"

namespace velmora::bridge {

std::string missing_key_text(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " missing required key " + std::string(key);
}

std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) +
         "`: " + std::string(cause);
}

const ArgsJson& CommandRequest::arg_value(std::string_view key) {
  if (!args_ && args_error_.empty()) {
    // Absent arguments arrive as empty text.
    ParsedArgs parsed = parse_args_json(call_.args_json.empty() ? std::string_view("{}")
                                                                : std::string_view(call_.args_json));
    if (parsed.value) {
      args_ = std::move(parsed.value);
    } else {
      args_error_ = std::move(parsed.error);
    }
    // The text is no longer needed; a large one should not stay for the life of the task.
    std::string().swap(call_.args_json);
  }
  if (!args_) throw CommandArgError(invalid_args_text(name(), key, args_error_));
  if (args_->is_null()) throw CommandArgError(missing_key_text(name(), key));
  if (!args_->is_object()) {
    throw CommandArgError(invalid_args_text(name(), key, invalid_type_text(*args_, "a map")));
  }
  // A key sent twice: the later one counts, as it would for the page's own JSON reader.
  const auto& entries = args_->get_ref<const ArgsJson::object_t&>();
  for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
    if (it->first == key) return it->second;
  }
  throw CommandArgError(missing_key_text(name(), key));
}

}  // namespace velmora::bridge
