#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace velmora::shortcuts {

// Modifier keys held together with a shortcut's key, as a bit set.
enum class Modifier : std::uint8_t {
  none = 0,
  shift = 1 << 0,
  control = 1 << 1,
  alt = 1 << 2,
  super = 1 << 3,
};

constexpr Modifier operator|(Modifier a, Modifier b) {
  return static_cast<Modifier>(static_cast<std::uint8_t>(a) | static_cast<std::uint8_t>(b));
}
constexpr bool has_modifier(Modifier set, Modifier one) {
  return (static_cast<std::uint8_t>(set) & static_cast<std::uint8_t>(one)) != 0;
}

// The keys a global shortcut can be made of. Letters, digits and function keys carry their
// index in `ShortcutKey::index`; the modifier keys themselves (alt, control, shift) may be the
// shortcut's key, and then stand for the left and the right key alike.
enum class KeyKind : std::uint8_t {
  letter,    // index 0..25 for A..Z
  digit,     // index 0..9
  function,  // index 1..24 for F1..F24
  backquote,
  caps_lock,
  space,
  tab,
  alt,
  control,
  shift,
};

struct ShortcutKey {
  KeyKind kind = KeyKind::letter;
  int index = 0;
  auto operator<=>(const ShortcutKey&) const = default;
};

// A parsed accelerator text such as "V", "F13", "Control" or "Shift+Alt+K", free of any
// window system's key codes.
struct Accelerator {
  Modifier modifiers = Modifier::none;
  ShortcutKey key;
  auto operator<=>(const Accelerator&) const = default;
};

// Parses "Modifier+...+Key". Names are case-insensitive; "Ctrl" is taken for "Control" and
// "Meta" for "Super". Null for an empty text, an unknown or repeated name, or an empty part.
std::optional<Accelerator> parse_accelerator(std::string_view text);

// One spelling per accelerator ("Shift+Alt+K" and "alt+shift+k" both give "Shift+Alt+K").
std::string canonical_text(const Accelerator& accelerator);

}  // namespace velmora::shortcuts
