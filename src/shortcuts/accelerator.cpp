/*
 * Turns accelerator texts such as "ctrl+shift+k" into an Accelerator, and an Accelerator back into
 * one fixed spelling. parse_accelerator splits the text on '+' and lowercases each part. Every
 * part but the last is read as a modifier through kModifierNames, and the last is read as the key
 * through parse_key. canonical_text writes the set modifiers in a fixed order, followed by
 * key_text's name for the key. Since "alt", "control", "ctrl" and "shift" are in both tables, they
 * act as modifiers before the last '+' and as the key after it.
 */
#include "shortcuts/accelerator.h"

#include <array>
#include <cctype>
#include <charconv>
#include <vector>

namespace velmora::shortcuts {
namespace {

struct NamedModifier {
  std::string_view name;
  Modifier modifier;
};

// Several names may give one modifier; parsing accepts each of them, while canonical_text writes
// only one spelling.
constexpr std::array kModifierNames{
    NamedModifier{"shift", Modifier::shift},  NamedModifier{"control", Modifier::control},
    NamedModifier{"ctrl", Modifier::control}, NamedModifier{"alt", Modifier::alt},
    NamedModifier{"super", Modifier::super},  NamedModifier{"meta", Modifier::super},
};

struct NamedKey {
  std::string_view name;
  KeyKind kind;
};

constexpr std::array kKeyNames{
    NamedKey{"backquote", KeyKind::backquote},
    NamedKey{"capslock", KeyKind::caps_lock},
    NamedKey{"space", KeyKind::space},
    NamedKey{"tab", KeyKind::tab},
    NamedKey{"alt", KeyKind::alt},
    NamedKey{"control", KeyKind::control},
    NamedKey{"ctrl", KeyKind::control},
    NamedKey{"shift", KeyKind::shift},
};

constexpr int kLastFunctionKey = 24;

std::string lowercase(std::string_view text) {
  std::string result(text);
  // The cast to unsigned char keeps bytes above 0x7F from reaching tolower as negative values;
  // such bytes then match no name in either table.
  for (char& c : result) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return result;
}

std::optional<Modifier> parse_modifier(std::string_view lower) {
  for (const auto& named : kModifierNames) {
    if (named.name == lower) return named.modifier;
  }
  return std::nullopt;
}

std::optional<ShortcutKey> parse_key(std::string_view lower) {
  // Only a single character can be a letter or a digit, with its distance from 'a' or '0' as
  // index: "k" gives letter 10, and "f" alone is letter 5, not a function key.
  if (lower.size() == 1) {
    const char c = lower[0];
    if (c >= 'a' && c <= 'z') return ShortcutKey{KeyKind::letter, c - 'a'};
    if (c >= '0' && c <= '9') return ShortcutKey{KeyKind::digit, c - '0'};
    return std::nullopt;
  }
  // "f" followed by one or two digits names a function key: "f13" reads 13, while "f01" (leading
  // zero), "fx" and "f1x" (not all digits) and "f25" (past 24) are rejected.
  if (lower[0] == 'f' && lower.size() <= 3) {
    const std::string_view digits = lower.substr(1);
    if (digits[0] == '0') return std::nullopt;
    int number = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), number);
    if (error != std::errc{} || end != digits.data() + digits.size()) return std::nullopt;
    if (number < 1 || number > kLastFunctionKey) return std::nullopt;
    return ShortcutKey{KeyKind::function, number};
  }
  for (const auto& named : kKeyNames) {
    // Named keys carry index 0, so two accelerators with the same named key compare equal.
    if (named.name == lower) return ShortcutKey{named.kind, 0};
  }
  return std::nullopt;
}

std::string key_text(const ShortcutKey& key) {
  switch (key.kind) {
    case KeyKind::letter:
      // Letters come back upper case, so index 10 gives "K".
      return std::string(1, static_cast<char>('A' + key.index));
    case KeyKind::digit:
      return std::string(1, static_cast<char>('0' + key.index));
    case KeyKind::function:
      return "F" + std::to_string(key.index);
    case KeyKind::backquote:
      return "Backquote";
    case KeyKind::caps_lock:
      return "CapsLock";
    case KeyKind::space:
      return "Space";
    case KeyKind::tab:
      return "Tab";
    case KeyKind::alt:
      return "Alt";
    case KeyKind::control:
      return "Control";
    case KeyKind::shift:
      return "Shift";
  }
  return {};
}

}  // namespace

std::optional<Accelerator> parse_accelerator(std::string_view text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t plus = text.find('+', start);
    const std::string_view part =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    // An empty text, a leading or trailing '+', or "++" gives an empty part and rejects the whole
    // text; this also keeps parse_key from ever seeing an empty string.
    if (part.empty()) return std::nullopt;
    parts.push_back(lowercase(part));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }

  Accelerator accelerator;
  // Every part but the last must be a modifier not already set: "ctrl+control+a" fails because
  // both names set the control bit. A text of one part has no modifiers.
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    const auto modifier = parse_modifier(parts[i]);
    if (!modifier || has_modifier(accelerator.modifiers, *modifier)) return std::nullopt;
    accelerator.modifiers = accelerator.modifiers | *modifier;
  }
  const auto key = parse_key(parts.back());
  if (!key) return std::nullopt;
  accelerator.key = *key;
  return accelerator;
}

std::string canonical_text(const Accelerator& accelerator) {
  std::string text;
  // The order Super, Control, Shift, Alt does not depend on the input order, so "alt+shift+k"
  // (parts "alt", "shift", "k") comes back as "Shift+Alt+K".
  for (const auto& [name, modifier] :
       {std::pair{"Super+", Modifier::super}, std::pair{"Control+", Modifier::control},
        std::pair{"Shift+", Modifier::shift}, std::pair{"Alt+", Modifier::alt}}) {
    if (has_modifier(accelerator.modifiers, modifier)) text += name;
  }
  return text + key_text(accelerator.key);
}

}  // namespace velmora::shortcuts
