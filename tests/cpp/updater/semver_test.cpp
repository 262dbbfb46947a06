/*
 * Tests parse_semver and the ordering of SemVer. Parametrised pairs must sort strictly in both
 * directions and never compare equal. Separate tests cover leading "v" prefixes, equality and
 * refused texts. `parsed` turns a parse error into a recorded failure so each check can keep
 * comparing.
 */
#include "updater/semver.h"

#include <gtest/gtest.h>

namespace velmora::updater {
namespace {

// On error it records a failure and returns a default SemVer, so the test goes on but is already
// marked failed.
SemVer parsed(std::string_view text) {
  auto result = parse_semver(text);
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << text << ": " << *error;
    return {};
  }
  return std::get<SemVer>(result);
}

struct OrderCase {
  std::string_view lower;
  std::string_view higher;
};

// gtest uses this to show each case as "lower < higher" in its output.
void PrintTo(const OrderCase& entry, std::ostream* out) {
  *out << entry.lower << " < " << entry.higher;
}

class SemVerOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SemVerOrderTest, LowerRanksBelowHigher) {
  const SemVer lower = parsed(GetParam().lower);
  const SemVer higher = parsed(GetParam().higher);
  EXPECT_LT(lower, higher);
  EXPECT_GT(higher, lower);
  EXPECT_FALSE(lower == higher);
}

// Build metadata takes part in the order here: none ranks lowest, then it compares identifier by
// identifier. A pre-release still decides first, as "1.0.0-rc.1+9" below "1.0.0" shows.
INSTANTIATE_TEST_SUITE_P(
    Precedence, SemVerOrderTest,
    ::testing::Values(
        // Offers and refusals an installed program meets.
        OrderCase{"1.0.0", "1.0.1-beta.1"}, OrderCase{"1.0.1-beta.1", "1.0.1"},
        OrderCase{"1.0.1", "1.0.1+2"}, OrderCase{"0.6.1", "0.6.2"},
        // Each core number compares numerically, not as text.
        OrderCase{"1.9.0", "1.10.0"}, OrderCase{"1.0.9", "1.0.10"}, OrderCase{"9.0.0", "10.0.0"},
        OrderCase{"1.99.99", "2.0.0"},
        // The chain of the Semantic Versioning document.
        OrderCase{"1.0.0-alpha", "1.0.0-alpha.1"}, OrderCase{"1.0.0-alpha.1", "1.0.0-alpha.beta"},
        OrderCase{"1.0.0-alpha.beta", "1.0.0-beta"}, OrderCase{"1.0.0-beta", "1.0.0-beta.2"},
        OrderCase{"1.0.0-beta.2", "1.0.0-beta.11"}, OrderCase{"1.0.0-beta.11", "1.0.0-rc.1"},
        OrderCase{"1.0.0-rc.1", "1.0.0"},
        // Alphanumeric identifiers in ASCII order; numeric below alphanumeric.
        OrderCase{"1.0.0-Beta", "1.0.0-alpha"}, OrderCase{"1.0.0-999", "1.0.0-a"},
        OrderCase{"1.0.0-rc-1", "1.0.0-rc1"},
        // Build metadata decides last: none lowest, then identifier by identifier.
        OrderCase{"1.0.0+1", "1.0.0+2"}, OrderCase{"1.0.0+9", "1.0.0+10"},
        OrderCase{"1.0.0+build", "1.0.0+build.1"}, OrderCase{"1.0.0+1", "1.0.0+a"},
        OrderCase{"1.0.0-rc.1+9", "1.0.0"}));

TEST(SemVerTest, LeadingVIsIgnored) {
  EXPECT_EQ(parsed("v1.2.3"), parsed("1.2.3"));
  // Any number of lowercase "v" prefixes are dropped, and `text()` leaves them out.
  EXPECT_EQ(parsed("vv1.2.3"), parsed("1.2.3"));
  EXPECT_EQ(parsed("v1.2.3-rc.1+7").text(), "1.2.3-rc.1+7");
}

TEST(SemVerTest, EqualVersionsAreEqual) {
  EXPECT_EQ(parsed("1.0.1-beta.1+5"), parsed("1.0.1-beta.1+5"));
}

TEST(SemVerTest, MalformedVersionsAreRefused) {
  // Refused: too few or too many core numbers, leading zeros in a core or numeric pre-release
  // identifier, empty identifiers, an underscore, letters as core numbers, surrounding spaces, an
  // uppercase V and a core number too large to hold.
  for (const std::string_view text :
       {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+", "1.2.3-a..b",
        "1.2.3-01", "1.2.3-a_b", "a.b.c", "1.2.x", " 1.2.3", "1.2.3 ", "V1.2.3",
        "99999999999999999999.0.0"}) {
    EXPECT_TRUE(std::holds_alternative<std::string>(parse_semver(text))) << '"' << text << '"';
  }
  // Leading zeros are allowed in build metadata only.
  EXPECT_EQ(parsed("1.2.3+001").build.front(), "001");
}

}  // namespace
}  // namespace velmora::updater
