/*
 * Builds the preferred_trigger text the GlobalShortcuts portal is given: the modifiers in the
 * fixed order CTRL, ALT, SHIFT, LOGO, each followed by "+", then the key's keysym name.
 */
#include "platform/linux/portal/shortcut_trigger.h"

namespace velmora::platform::portal {
namespace {

using shortcuts::KeyKind;
using shortcuts::Modifier;

std::string keysym_name(const shortcuts::ShortcutKey& key) {
  switch (key.kind) {
    case KeyKind::letter:
      // Letter and digit indexes count from zero: letter 2 gives "c" and digit 0 gives "0". A
      // function key's index is used as is, so index 5 gives "F5".
      return std::string(1, static_cast<char>('a' + key.index));
    case KeyKind::digit:
      return std::string(1, static_cast<char>('0' + key.index));
    case KeyKind::function:
      return "F" + std::to_string(key.index);
    case KeyKind::backquote:
      return "grave";
    case KeyKind::caps_lock:
      return "Caps_Lock";
    case KeyKind::space:
      return "space";
    case KeyKind::tab:
      return "Tab";
    case KeyKind::alt:
      return "Alt_L";
    case KeyKind::control:
      return "Control_L";
    case KeyKind::shift:
      return "Shift_L";
  }
  // A kind not handled above gives an empty name, so the text is empty or ends in "+".
  return {};
}

}  // namespace

std::string preferred_trigger(const shortcuts::Accelerator& accelerator) {
  std::string text;
  const auto add = [&](Modifier modifier, const char* name) {
    if (has_modifier(accelerator.modifiers, modifier)) text.append(name).append("+");
  };
  add(Modifier::control, "CTRL");
  add(Modifier::alt, "ALT");
  add(Modifier::shift, "SHIFT");
  add(Modifier::super, "LOGO");
  // For example, control and shift with letter index 0 give "CTRL+SHIFT+a".
  return text + keysym_name(accelerator.key);
}

}  // namespace velmora::platform::portal
