/*
 * Parameterized cases check compound_text_to_utf8 on window-title bytes in compound text form.
 * Each case pairs raw input with the expected UTF-8. The test also asserts that every result is
 * valid UTF-8, so bytes from unknown or multibyte character sets and damaged UTF-8 segments must
 * come out as U+FFFD replacement characters. The cases also show that an escape cut off at the end
 * is dropped, and that control bytes other than tab are removed.
 */
#include "share/sources/compound_text.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "text/utf8_text.h"

namespace velmora::share {
namespace {

struct CompoundCase {
  std::string label;
  std::string compound;
  std::string utf8;
};

// gtest uses this PrintTo to show a failing case by its label instead of dumping the raw bytes.
void PrintTo(const CompoundCase& c, std::ostream* out) { *out << c.label; }

class CompoundTextTest : public testing::TestWithParam<CompoundCase> {};

TEST_P(CompoundTextTest, DecodesToUtf8) {
  // The expected string alone would not catch a result that happens to match while being invalid
  // UTF-8, hence the separate validity check.
  const std::string decoded = compound_text_to_utf8(GetParam().compound);
  EXPECT_EQ(decoded, GetParam().utf8);
  EXPECT_TRUE(text::is_valid_utf8(decoded));
}

INSTANTIATE_TEST_SUITE_P(
    Titles, CompoundTextTest,
    testing::Values(
        CompoundCase{"ascii", "Notes", "Notes"},
        // GR starts as the Latin-1 right half.
        CompoundCase{"latin1", "Caf\xe9", "Café"},
        // What xmessage sets for a Russian title: ESC - L selects ISO 8859-5.
        CompoundCase{"cyrillic", "\x1b-L\xb7\xd0\xdc\xd5\xe2\xda\xd8", "Заметки"},
        CompoundCase{"greek_then_ascii", "\x1b-F\xe1\xe2 \x1b(Bok", "αβ ok"},
        CompoundCase{"utf8_segment", "a\x1b%G\xe2\x9c\x93\x1b%@b", "a✓b"},
        CompoundCase{"damaged_utf8_segment", "\x1b%G\xe2\x9c\x1b%@", "\xEF\xBF\xBD\xEF\xBF\xBD"},
        CompoundCase{"unknown_right_half", "\x1b-Z\xe1", "\xEF\xBF\xBD"},
        CompoundCase{"multibyte_set", "\x1b$(B\x30\x21\x1b(Bx", "\xEF\xBF\xBD\xEF\xBF\xBDx"},
        CompoundCase{"cut_off_escape", "ok\x1b", "ok"},
        CompoundCase{"control_bytes", "a\x01\x85\tb", "a\tb"}),
    [](const testing::TestParamInfo<CompoundCase>& param) { return param.param.label; });

}  // namespace
}  // namespace velmora::share
