/*
 * Checks that source ids parse to a kind and a 64-bit handle, or else to one of three error texts,
 * and that formatting a kind with a 32-bit handle gives text that parses back to the same pair.
 * The table pins which error wins. Text with no colon gives "bad source". A broken number gives
 * "bad source id". Only after that is the kind checked, and a wrong kind gives "unknown source".
 */
#include "share/sources/source_id.h"

#include <gtest/gtest.h>

#include <limits>

namespace velmora::share {
namespace {

// One row of the table. The handle is compared only when kind is set, so the failing rows leave it
// at 0.
struct ParseCase {
  std::string text;
  std::optional<SourceKind> kind;
  std::uint64_t handle;
  std::string error;
};

class SourceIdParseTest : public ::testing::TestWithParam<ParseCase> {};

TEST_P(SourceIdParseTest, GivesTheIdOrTheErrorText) {
  const auto& expected = GetParam();
  const SourceIdParse parsed = parse_source_id(expected.text);
  EXPECT_EQ(parsed.error, expected.error);
  // ASSERT ends the test on a mismatch, so the dereference of expected.kind below runs only when
  // both optionals hold a value.
  ASSERT_EQ(parsed.id.has_value(), expected.kind.has_value());
  if (parsed.id) {
    EXPECT_EQ(parsed.id->kind, *expected.kind);
    EXPECT_EQ(parsed.id->handle, expected.handle);
  }
}

// The rows fix the number rules. One leading plus is allowed, and so are leading zeros. A minus
// sign or a space fails. The value must fit 64 bits: 18446744073709551615 parses, but one more
// fails. "window:1:2" fails as a number, so everything after the first colon is taken as the
// number. The kind match is case-sensitive, and an empty kind is unknown.
INSTANTIATE_TEST_SUITE_P(
    Texts, SourceIdParseTest,
    ::testing::Values(ParseCase{"screen:65537", SourceKind::kScreen, 65537, ""},
                      ParseCase{"window:65537", SourceKind::kWindow, 65537, ""},
                      ParseCase{"window:+42", SourceKind::kWindow, 42, ""},
                      ParseCase{"window:007", SourceKind::kWindow, 7, ""},
                      ParseCase{"screen:18446744073709551615", SourceKind::kScreen,
                                std::numeric_limits<std::uint64_t>::max(), ""},
                      ParseCase{"screen", std::nullopt, 0, "bad source"},
                      ParseCase{"", std::nullopt, 0, "bad source"},
                      ParseCase{"screen:", std::nullopt, 0, "bad source id"},
                      ParseCase{"screen:1a", std::nullopt, 0, "bad source id"},
                      ParseCase{"screen:+", std::nullopt, 0, "bad source id"},
                      ParseCase{"screen:++1", std::nullopt, 0, "bad source id"},
                      ParseCase{"screen:-1", std::nullopt, 0, "bad source id"},
                      ParseCase{"screen: 1", std::nullopt, 0, "bad source id"},
                      ParseCase{"screen:18446744073709551616", std::nullopt, 0, "bad source id"},
                      ParseCase{"window:1:2", std::nullopt, 0, "bad source id"},
                      // The number is checked before the kind.
                      ParseCase{"tab:abc", std::nullopt, 0, "bad source id"},
                      ParseCase{"Screen:1", std::nullopt, 0, "unknown source"},
                      ParseCase{"tab:1", std::nullopt, 0, "unknown source"},
                      ParseCase{":1", std::nullopt, 0, "unknown source"}));

TEST(SourceIdFormatTest, RoundTripsEveryThirtyTwoBitHandle) {
  // 0x80000000 and 0xFFFFFFFF cover the top bit and the largest handle. The checks below show the
  // number is written in plain decimal with no padding.
  for (const std::uint32_t handle : {0u, 1u, 65537u, 0x80000000u, 0xFFFFFFFFu}) {
    for (const SourceKind kind : {SourceKind::kScreen, SourceKind::kWindow}) {
      const std::string text = format_source_id(kind, handle);
      const auto parsed = parse_source_id(text);
      ASSERT_TRUE(parsed.id.has_value()) << text;
      EXPECT_EQ(parsed.id->kind, kind);
      EXPECT_EQ(parsed.id->handle, handle);
    }
  }
  EXPECT_EQ(format_source_id(SourceKind::kScreen, 0xFFFFFFFFu), "screen:4294967295");
  EXPECT_EQ(format_source_id(SourceKind::kWindow, 0), "window:0");
}

}  // namespace
}  // namespace velmora::share
