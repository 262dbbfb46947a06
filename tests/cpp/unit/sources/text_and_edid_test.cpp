/*
 * Checks trimming of Unicode white space, UTF-8 validation and repair, Latin-1 conversion, and
 * reading the monitor name from a 128-byte EDID block. edid_with_descriptor builds a block with a
 * timing descriptor, a serial number descriptor and a third descriptor whose tag and text the test
 * chooses. The reader therefore has to pass over descriptors that are not the name, and a block
 * with no name descriptor gives an empty name rather than a failure.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "share/sources/edid_monitor_name.h"
#include "share/sources/utf8_text.h"

namespace velmora::share {
namespace {

struct TrimCase {
  std::string text;
  std::string trimmed;
};

class TrimTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimTest, RemovesUnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_unicode_white_space(GetParam().text), GetParam().trimmed);
}

// The zero-width space is not white space, so it stays. The invalid byte \xFF is kept while the
// spaces around it are removed.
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
  // The literal is split because in "\xFFb" the b would be read as part of the hex escape.
  EXPECT_EQ(to_valid_utf8("a\xFF"
                          "b"),
            "a\uFFFDb");
  // An encoded surrogate and a truncated sequence both turn into valid text after repair.
  EXPECT_TRUE(is_valid_utf8(to_valid_utf8("\xED\xA0\x80\xE2\x82")));
  EXPECT_EQ(latin1_to_utf8("caf\xE9"), "café");
}

// Descriptors are 18 bytes each, starting at offset 54. Each has its tag at byte 3 and 13 text
// bytes from byte 5, which are space-padded here. The text argument must be at most 13 bytes.
std::vector<std::uint8_t> edid_with_descriptor(std::uint8_t tag, const char* text) {
  std::vector<std::uint8_t> edid(128, 0);
  const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::memcpy(edid.data(), header, sizeof header);
  // The first descriptor is a detailed timing (non-zero pixel clock); the name comes third.
  edid[54] = 0x02;
  edid[55] = 0x3A;
  edid[72 + 3] = 0xFF;  // serial number descriptor
  std::memcpy(&edid[72 + 5], "SERIAL123\n   ", 13);
  std::uint8_t* name = &edid[90];
  name[3] = tag;
  std::memset(name + 5, ' ', 13);
  std::memcpy(name + 5, text, std::strlen(text));
  return edid;
}

TEST(EdidMonitorNameTest, ReadsTheNameDescriptorWithoutLineFeedAndPadding) {
  EXPECT_EQ(edid_monitor_name(edid_with_descriptor(0xFC, "DELL U2720Q\n")), "DELL U2720Q");
  // Thirteen letters fill the whole field with no line feed, so the name runs to the end of the
  // field.
  EXPECT_EQ(edid_monitor_name(edid_with_descriptor(0xFC, "ABCDEFGHIJKLM")), "ABCDEFGHIJKLM");
  EXPECT_EQ(edid_monitor_name(edid_with_descriptor(0xFC, "\n")), "");
  // Without a name descriptor the monitor has no name; that is not a failure.
  EXPECT_EQ(edid_monitor_name(edid_with_descriptor(0xFE, "LG Display\n")), "");
}

TEST(EdidMonitorNameTest, DamagedBlocksAreFailures) {
  // Empty input, a block one byte short of 128, a broken header and a name byte that is not UTF-8
  // each give no value. A missing name, by contrast, gives "".
  EXPECT_FALSE(edid_monitor_name({}).has_value());
  auto edid = edid_with_descriptor(0xFC, "NAME\n");
  EXPECT_FALSE(edid_monitor_name(std::span(edid).first(127)).has_value());
  auto bad_header = edid;
  bad_header[1] = 0x00;
  EXPECT_FALSE(edid_monitor_name(bad_header).has_value());
  EXPECT_FALSE(edid_monitor_name(edid_with_descriptor(0xFC, "Caf\xE9\n")).has_value());
}

}  // namespace
}  // namespace velmora::share
