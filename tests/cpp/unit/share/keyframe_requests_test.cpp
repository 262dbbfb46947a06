/*
 * Runs scripted timelines against KeyframeRequests. note_request records a request, and take_due,
 * asked once per encoded picture with the current time, says whether that picture should be a key
 * frame. The scripts check three things: requests that arrive together get one answer, a first
 * request is answered at once, and a request inside kMinRequestedKeyframeInterval of the last
 * answer waits for it instead of being lost.
 */
#include "share/encoder/keyframe_requests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velmora::share {
namespace {

using std::chrono::milliseconds;

// One step of a script: at `at_ms`, either a request arrives or a picture is encoded, which must
// (or must not) be a key frame.
struct Step {
  int at_ms;
  bool is_request;
  // Defaults to false so request steps need not set it.
  bool is_keyframe_expected = false;
};

struct Script {
  std::string name;
  std::vector<Step> steps;
};

constexpr Step request(int at_ms) {
  return {at_ms, true};
}
constexpr Step picture(int at_ms, bool is_keyframe) {
  return {at_ms, false, is_keyframe};
}

class KeyframeRequestsTest : public ::testing::TestWithParam<Script> {};

TEST_P(KeyframeRequestsTest, AnswersEveryRequestAtMostOnceAnInterval) {
  KeyframeRequests requests;
  const auto start = KeyframeRequests::Clock::time_point{} + std::chrono::hours(1);
  for (const Step& step : GetParam().steps) {
    const auto now = start + milliseconds(step.at_ms);
    if (step.is_request) {
      requests.note_request();
    } else {
      // Only picture steps use the time; a request is recorded without one.
      EXPECT_EQ(requests.take_due(now), step.is_keyframe_expected) << "at " << step.at_ms << " ms";
    }
  }
}

// In the fourth script the answer at 0 ms starts the interval, so the request at 100 ms is held
// through 299 ms and answered by the picture at 300 ms; the picture at 333 ms then finds nothing
// waiting.
INSTANTIATE_TEST_SUITE_P(
    Scripts, KeyframeRequestsTest,
    ::testing::Values(
        Script{"NothingAsked", {picture(0, false), picture(33, false)}},
        Script{"TheFirstRequestAtOnce", {request(0), picture(1, true), picture(34, false)}},
        Script{"OneAnswerForRequestsThatCameTogether",
               {request(0), request(5), request(10), picture(20, true), picture(53, false)}},
        Script{"ASoonRequestWaitsForItsTurnAndIsNotLost",
               {request(0), picture(0, true), request(100), picture(100, false),
                picture(299, false), picture(300, true), picture(333, false)}},
        Script{"AfterTheIntervalAtOnceAgain",
               {request(0), picture(0, true), request(1000), picture(1000, true)}}),
    [](const ::testing::TestParamInfo<Script>& script) { return script.param.name; });

TEST(KeyframeRequestsDueTest, SaysWhenAWaitingRequestMayBeAnswered) {
  KeyframeRequests requests;
  const auto start = KeyframeRequests::Clock::time_point{} + std::chrono::hours(1);
  // With nothing waiting there is no due time at all.
  EXPECT_FALSE(requests.due_at().has_value());
  requests.note_request();
  EXPECT_TRUE(requests.is_due(start));
  ASSERT_TRUE(requests.take_due(start));
  EXPECT_FALSE(requests.due_at().has_value());
  requests.note_request();
  // After an answer at start, a new request is due only at start plus the interval, so at 299 ms
  // it is still waiting.
  EXPECT_EQ(requests.due_at(), start + kMinRequestedKeyframeInterval);
  EXPECT_FALSE(requests.is_due(start + milliseconds(299)));
}

}  // namespace
}  // namespace velmora::share
