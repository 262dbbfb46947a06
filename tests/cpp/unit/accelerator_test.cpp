/*
 * Checks parse_accelerator and canonical_text against a table of cases. Each case gives an input
 * text and either the single spelling it must render back to, or null when the text must be
 * refused. The second test checks that different spellings of one shortcut parse to equal values
 * and that different shortcuts do not.
 */
#include "shortcuts/accelerator.h"

#include <gtest/gtest.h>

namespace velmora::shortcuts {
namespace {

struct ParseCase {
  const char* text;
  const char* canonical;  // null: the text is refused
};

// This PrintTo overload makes gtest name a failing case by its quoted text.
void PrintTo(const ParseCase& c, std::ostream* out) {
  *out << '"' << c.text << '"';
}

class AcceleratorParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(AcceleratorParseTest, ParsesToOneSpelling) {
  const auto parsed = parse_accelerator(GetParam().text);
  if (GetParam().canonical == nullptr) {
    EXPECT_FALSE(parsed.has_value());
  } else {
    ASSERT_TRUE(parsed.has_value());
    // Comparing the rendered text checks normalisation as well: for example, "alt+shift+k" must
    // come back as "Shift+Alt+K", and "Meta+V" as "Super+V".
    EXPECT_EQ(canonical_text(*parsed), GetParam().canonical);
  }
}

// The refused cases cover a key before a modifier, a repeated modifier, two plain keys, empty
// parts around a plus sign, and function keys outside F1 to F24 or with a leading zero.
INSTANTIATE_TEST_SUITE_P(
    Texts, AcceleratorParseTest,
    ::testing::Values(
        // What the push-to-talk setting produces.
        ParseCase{"V", "V"}, ParseCase{"Z", "Z"}, ParseCase{"0", "0"}, ParseCase{"9", "9"},
        ParseCase{"F1", "F1"}, ParseCase{"F13", "F13"}, ParseCase{"F24", "F24"},
        ParseCase{"Backquote", "Backquote"}, ParseCase{"CapsLock", "CapsLock"},
        ParseCase{"Space", "Space"}, ParseCase{"Tab", "Tab"}, ParseCase{"Alt", "Alt"},
        ParseCase{"Control", "Control"}, ParseCase{"Shift", "Shift"},
        // Combinations, any order and letter case.
        ParseCase{"Shift+Alt+K", "Shift+Alt+K"}, ParseCase{"alt+shift+k", "Shift+Alt+K"},
        ParseCase{"Ctrl+Shift+F13", "Control+Shift+F13"}, ParseCase{"Meta+V", "Super+V"},
        ParseCase{"Control+Shift", "Control+Shift"},
        // Refused.
        ParseCase{"", nullptr}, ParseCase{"+", nullptr}, ParseCase{"Shift+", nullptr},
        ParseCase{"+V", nullptr}, ParseCase{"Shift++V", nullptr}, ParseCase{"F0", nullptr},
        ParseCase{"F25", nullptr}, ParseCase{"F01", nullptr}, ParseCase{"F1x", nullptr},
        ParseCase{"KeyV", nullptr}, ParseCase{"Mouse4", nullptr}, ParseCase{"ArrowUp", nullptr},
        ParseCase{"V+Shift", nullptr}, ParseCase{"Shift+Shift+V", nullptr},
        ParseCase{"Shift+V+K", nullptr}, ParseCase{"!", nullptr}, ParseCase{"Ф", nullptr}));

TEST(AcceleratorTest, SpellingsOfOneShortcutCompareEqual) {
  // These compare the optionals returned by the parser, so a refused text would compare equal only
  // to another refusal.
  EXPECT_EQ(parse_accelerator("Shift+Alt+K"), parse_accelerator("alt+SHIFT+k"));
  EXPECT_EQ(parse_accelerator("Ctrl+V"), parse_accelerator("Control+V"));
  EXPECT_NE(parse_accelerator("V"), parse_accelerator("Shift+V"));
  EXPECT_NE(parse_accelerator("F1"), parse_accelerator("1"));
}

}  // namespace
}  // namespace velmora::shortcuts
