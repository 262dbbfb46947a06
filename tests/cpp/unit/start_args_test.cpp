/*
 * Checks read_start_args, which reads url, token, source, fps, bitrate and audio from parsed JSON.
 * It accepts either an object keyed by name or an array in that order, and it reports the first
 * problem as a single message. Every row passes through the bridge parser first, so only JSON that
 * parses reaches the reader. Messages are compared exactly, so their wording is part of what is
 * tested.
 */
#include "share/start_args.h"

#include <gtest/gtest.h>

#include "bridge/args_json.h"

namespace velmora::share {
namespace {

constexpr char kFull[] =
    R"({"url":"ws://127.0.0.1:7880","token":"tok","source":"screen:1","fps":30,"bitrate":6000000,"audio":true})";

// `field` replaced by `value` (raw JSON) in the full object.
std::string with_field(const std::string& field, const std::string& value) {
  bridge::ArgsJson args = *bridge::parse_args_json(kFull).value;
  args[field] = *bridge::parse_args_json(value).value;
  return args.dump();
}

struct Case {
  std::string name;
  std::string json;
  std::string failure;  // "" when it reads
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

class StartArgsTest : public ::testing::TestWithParam<Case> {};

TEST_P(StartArgsTest, ReadsOrFailsWithTheReaderMessage) {
  const Case& c = GetParam();
  const bridge::ParsedArgs parsed = bridge::parse_args_json(c.json);
  ASSERT_TRUE(parsed.value.has_value()) << parsed.error;
  const auto outcome = read_start_args(*parsed.value);
  if (c.failure.empty()) {
    ASSERT_TRUE(outcome.is_ok()) << outcome.cause();
    EXPECT_EQ(outcome.value().url, "ws://127.0.0.1:7880");
    EXPECT_EQ(outcome.value().token, "tok");
    EXPECT_EQ(outcome.value().source, "screen:1");
    EXPECT_EQ(outcome.value().fps, 30U);
    EXPECT_EQ(outcome.value().bitrate, 6000000U);
    EXPECT_TRUE(outcome.value().audio);
  } else {
    ASSERT_FALSE(outcome.is_ok());
    EXPECT_EQ(outcome.cause(), c.failure);
  }
}

// Integers must be whole, non-negative and within 32 bits. A float is refused even when it is
// whole, such as 30.0, and strings and numbers are not coerced. Unknown keys are skipped,
// including near misses such as "URL" and "fps ". A repeated known key fails, and an empty object
// names url, the first missing field. Arrays must hold exactly six elements: five reports the six
// expected, while seven asks for fewer. Row names also serve as test names through the last
// lambda, so they must stay unique identifiers.
INSTANTIATE_TEST_SUITE_P(
    Cases, StartArgsTest,
    ::testing::Values(
        Case{"object", kFull, ""},
        Case{"unknown_keys_skipped",
             R"({"extra":[1,{"deep":[null]}],"url":"ws://127.0.0.1:7880","token":"tok","URL":5,"source":"screen:1","fps":30,"bitrate":6000000,"audio":true,"fps ":"x"})",
             ""},
        Case{"array_of_six", R"(["ws://127.0.0.1:7880","tok","screen:1",30,6000000,true])", ""},
        Case{"array_of_five", R"(["ws://127.0.0.1:7880","tok","screen:1",30,6000000])",
             "invalid length 5, expected struct StartArgs with 6 elements"},
        Case{"empty_array", "[]", "invalid length 0, expected struct StartArgs with 6 elements"},
        Case{"array_of_seven", R"(["ws://127.0.0.1:7880","tok","screen:1",30,6000000,true,1])",
             "invalid length 7, expected fewer elements in array"},
        Case{"array_with_bad_element", R"(["ws://127.0.0.1:7880","tok","screen:1","30",6000000,true])",
             "invalid type: string \"30\", expected u32"},
        Case{"fps_fraction", with_field("fps", "30.5"),
             "invalid type: floating point `30.5`, expected u32"},
        Case{"fps_whole_float", with_field("fps", "30.0"),
             "invalid type: floating point `30.0`, expected u32"},
        Case{"fps_negative", with_field("fps", "-1"), "invalid value: integer `-1`, expected u32"},
        Case{"fps_text", with_field("fps", R"("30")"), "invalid type: string \"30\", expected u32"},
        Case{"bitrate_too_large", with_field("bitrate", "4294967296"),
             "invalid value: integer `4294967296`, expected u32"},
        Case{"audio_text", with_field("audio", R"("true")"),
             "invalid type: string \"true\", expected a boolean"},
        Case{"audio_number", with_field("audio", "1"), "invalid type: integer `1`, expected a boolean"},
        Case{"url_number", with_field("url", "5"), "invalid type: integer `5`, expected a string"},
        Case{"token_null", with_field("token", "null"), "invalid type: null, expected a string"},
        Case{"duplicate_field",
             R"({"url":"a","token":"tok","source":"screen:1","url":"b","fps":30,"bitrate":1,"audio":true})",
             "duplicate field `url`"},
        Case{"missing_field",
             R"({"url":"ws://127.0.0.1:7880","source":"screen:1","fps":30,"bitrate":1,"audio":true})",
             "missing field `token`"},
        Case{"empty_object", "{}", "missing field `url`"},
        Case{"text", R"("screen:1")", "invalid type: string \"screen:1\", expected struct StartArgs"},
        Case{"null", "null", "invalid type: null, expected struct StartArgs"},
        Case{"number", "7", "invalid type: integer `7`, expected struct StartArgs"}),
    [](const ::testing::TestParamInfo<Case>& case_info) { return case_info.param.name; });

// Both bounds, 0 and 4294967295, read for fps and for bitrate alike. The array's false reaches
// audio.
TEST(StartArgsLimitsTest, FpsAndBitrateTakeTheWholeUnsigned32BitRange) {
  for (const auto& [json, fps, bitrate] :
       {std::tuple{R"(["u","t","s",0,4294967295,false])", 0U, 4294967295U},
        std::tuple{R"(["u","t","s",4294967295,0,false])", 4294967295U, 0U}}) {
    const auto outcome = read_start_args(*bridge::parse_args_json(json).value);
    ASSERT_TRUE(outcome.is_ok()) << outcome.cause();
    EXPECT_EQ(outcome.value().fps, fps);
    EXPECT_EQ(outcome.value().bitrate, bitrate);
    EXPECT_FALSE(outcome.value().audio);
  }
}

TEST(StartArgsLimitsTest, FieldsAreIdentifiedByTheirExactBytes) {
  // Field indices follow the array order, from url at 0 to audio at 5. A name that differs in case
  // or has a trailing space gets kStartArgsFieldCount, which stands for no field.
  EXPECT_EQ(identify_start_args_field("url"), 0U);
  EXPECT_EQ(identify_start_args_field("audio"), 5U);
  EXPECT_EQ(identify_start_args_field("Audio"), kStartArgsFieldCount);
  EXPECT_EQ(identify_start_args_field("audio "), kStartArgsFieldCount);
  // expecting_start_args appends its description to the text it is given rather than replacing it.
  std::string message = "expected ";
  expecting_start_args(message);
  EXPECT_EQ(message, "expected struct StartArgs");
}

}  // namespace
}  // namespace velmora::share
