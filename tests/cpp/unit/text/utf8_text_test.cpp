/*
 * Checks trimming of Unicode white space at both ends, along with UTF-8 validation, repair and
 * Latin-1 conversion. The bad inputs cover a stray continuation byte, overlong forms, an encoded
 * surrogate, a value above U+10FFFF, a truncated sequence, and lead bytes that UTF-8 never uses.
 */
#include "text/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace velmora::text {
namespace {

struct TrimCase {
  std::string text;
  std::string trimmed;
};

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_unicode_white_space(GetParam().text), GetParam().trimmed);
}

INSTANTIATE_TEST_SUITE_P(Texts, TrimTest,
                         ::testing::Values(TrimCase{"", ""}, TrimCase{" \t\r\n\v\f", ""},
                                           TrimCase{"\u00A0Окно\u3000", "Окно"},
                                           TrimCase{"\u2003a b\u205F", "a b"},
                                           TrimCase{"\u0085x\u2029", "x"},
                                           TrimCase{"\u200Bx\u200B", "\u200Bx\u200B"},
                                           TrimCase{"  a\xFF  ", "a\xFF"}));

TEST(Utf8Test, ValidityFollowsTheStandard) {
  EXPECT_TRUE(is_valid_utf8(""));
  EXPECT_TRUE(is_valid_utf8("Весь экран \U0010FFFF"));
  for (const char* bad : {"\x80", "\xC0\x80", "\xC1\xBF", "\xE0\x9F\xBF", "\xED\xA0\x80",
                          "\xF4\x90\x80\x80", "\xF5\x80\x80\x80", "\xE2\x82", "\xFF"}) {
    EXPECT_FALSE(is_valid_utf8(bad)) << bad;
  }
  EXPECT_EQ(to_valid_utf8("ok"), "ok");
  // Split because "\xFFb" would read as a single escape. The invalid byte becomes U+FFFD.
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\uFFFDb");
  EXPECT_TRUE(is_valid_utf8(to_valid_utf8("\xED\xA0\x80\xE2\x82")));
  // é is one byte in Latin-1 and becomes two bytes in UTF-8.
  EXPECT_EQ(latin1_to_utf8("caf\xE9"), "café");
}

}  // namespace
}  // namespace velmora::text
