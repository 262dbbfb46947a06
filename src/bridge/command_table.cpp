/*
 * Looks up each command's body by the length of its name: a length picks one slot of
 * kCommandNames, and a name counts only when it equals that slot's entry. `with` fills each slot
 * once and stops the program on any mismatch; `find` then only reads the slots.
 */
#include "bridge/command_table.h"

#include <string>

#include "shell/fatal.h"

namespace velmora::bridge {
namespace {

// The slot of a name by its length, or kCommandNames.size() when no command is that long.
std::size_t slot_of_length(std::size_t length) {
  if (length < kShortestCommandName || length >= kShortestCommandName + kCommandNames.size()) {
    return kCommandNames.size();
  }
  // Example: "check_update" has 12 bytes and gets slot 2; a 9- or 15-byte name gets the
  // out-of-range slot 5.
  return length - kShortestCommandName;
}

}  // namespace

CommandTable& CommandTable::with(std::string_view name, CommandBody body) {
  const std::size_t slot = slot_of_length(name.size());
  if (slot == kCommandNames.size() || kCommandNames[slot] != name) {
    shell::fatal("no command is named " + std::string(name));
  }
  // A null body is refused here, so a null from `find` always means no command.
  if (body == nullptr || bodies_[slot] != nullptr) {
    shell::fatal("command " + std::string(name) + " is given a body twice or none");
  }
  bodies_[slot] = body;
  return *this;
}

CommandBody CommandTable::find(std::string_view name) const {
  const std::size_t slot = slot_of_length(name.size());
  if (slot == kCommandNames.size()) return nullptr;
  if (name != kCommandNames[slot]) return nullptr;
  return bodies_[slot];
}


}  // namespace velmora::bridge
