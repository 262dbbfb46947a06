// When a room's media path counts as dead, from what its connections report over time.
#include "room/media_path_watch.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace velmora::room {
namespace {

using namespace std::chrono_literals;
using Clock = MediaActivity::Clock;
using State = MediaActivity::State;

// Looks are given as offsets from this fixed point, so the test never reads the real clock.
const Clock::time_point kStart = Clock::time_point(1000s);

Clock::time_point at(std::chrono::milliseconds offset) { return kStart + offset; }

// One look of the watch: what the connection reports at `look` (times relative to the start),
// and what the watch must say then (empty: nothing).
struct Look {
  // An empty last_sent or last_feedback means nothing was ever sent or reported. An empty verdict
  // means check must return no value, which value_or("") turns into the empty string.
  std::chrono::milliseconds look;
  State state = State::kConnected;
  std::optional<std::chrono::milliseconds> last_sent = std::nullopt;
  std::optional<std::chrono::milliseconds> last_feedback = std::nullopt;
  std::optional<std::string> engine_error = std::nullopt;
  std::string verdict = {};
};

// Verdicts are compared as whole strings, so this text must match the watch's exactly.
const std::string kLost = "the media server has reported nothing back for 6 s while we sent: the media path is lost";

// Traced numbers: after the last report at 1500 ms, the look at 7000 ms is 5.5 s later and passes,
// and the one at 7500 ms reaches 6 s and is lost. A disconnection must last 5 s, so 4500 ms passes
// and 5000 ms fails. A reconnect at 4500 ms restarts that count, so 9500 ms is again only 4.5 s
// in.
TEST(MediaPathWatch, TheMediaPathDiesOnlyWhenNothingComesBackOrTheConnectionIsGone) {
  const struct {
    const char* name;
    PeerRole role;
    std::vector<Look> looks;
  } cases[] = {
      {"reports keep coming while we send",
       PeerRole::kPublisher,
       {{0ms, State::kConnected, 0ms, {}},
        {3000ms, State::kConnected, 2900ms, 2500ms},
        {9000ms, State::kConnected, 8900ms, 8000ms},
        {20000ms, State::kConnected, 19900ms, 19000ms}}},
      {"reports stop while we send: dead 6 s after the last one",
       PeerRole::kPublisher,
       {{0ms, State::kConnected, 0ms, {}},
        {2000ms, State::kConnected, 1900ms, 1500ms},
        {7000ms, State::kConnected, 6900ms, 1500ms},
        {7500ms, State::kConnected, 7400ms, 1500ms, {}, kLost}}},
      {"no report ever: dead 6 s after sending began",
       PeerRole::kPublisher,
       {{0ms, State::kConnecting, {}, {}},
        {1000ms, State::kConnecting, 900ms, {}},
        {6500ms, State::kConnecting, 6400ms, {}},
        {7000ms, State::kConnecting, 6900ms, {}, {}, kLost}}},
      {"nothing sent: silence means nothing",
       PeerRole::kPublisher,
       {{0ms, State::kConnected, {}, {}}, {30000ms, State::kConnected, {}, {}}}},
      {"a pause in sending starts the count anew",
       PeerRole::kPublisher,
       {{0ms, State::kConnected, 0ms, 0ms},
        {5000ms, State::kConnected, 2000ms, 0ms},
        {10000ms, State::kConnected, 9900ms, 0ms},
        {15500ms, State::kConnected, 15400ms, 0ms},
        {16000ms, State::kConnected, 15900ms, 0ms, {}, kLost}}},
      {"a failed connection is dead at once",
       PeerRole::kPublisher,
       {{0ms, State::kConnected, 0ms, 0ms}, {500ms, State::kFailed, 400ms, 400ms, {}, "the publishing media connection failed"}}},
      {"the receiving connection failing ends it too",
       PeerRole::kSubscriber,
       {{0ms, State::kFailed, {}, {}, {}, "the receiving media connection failed"}}},
      {"a disconnection that lasts",
       PeerRole::kSubscriber,
       {{0ms, State::kDisconnected, {}, {}},
        {4500ms, State::kDisconnected, {}, {}},
        {5000ms, State::kDisconnected, {}, {}, {}, "the receiving media connection has been disconnected for 5 s"}}},
      {"a disconnection that heals",
       PeerRole::kSubscriber,
       {{0ms, State::kDisconnected, {}, {}},
        {4500ms, State::kConnected, {}, {}},
        {5000ms, State::kDisconnected, {}, {}},
        {9500ms, State::kDisconnected, {}, {}}}},
      {"the pipeline's error",
       PeerRole::kPublisher,
       {{0ms, State::kConnected, 0ms, 0ms, "Could not write to resource. (/GstPipeline:pipeline0/GstNiceSink:nicesink0)",
         "the publishing media connection broke: Could not write to resource. (/GstPipeline:pipeline0/GstNiceSink:nicesink0)"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One watch serves a whole case and keeps its state across looks, so looks run in order and
    // the earlier ones shape the later verdicts.
    MediaPathWatch watch;
    for (const Look& look : c.looks) {
      MediaActivity activity;
      activity.state = look.state;
      // Offsets become absolute times only when present; otherwise the activity keeps its own
      // default.
      if (look.last_sent) activity.last_media_sent = at(*look.last_sent);
      if (look.last_feedback) activity.last_feedback = at(*look.last_feedback);
      activity.engine_error = look.engine_error;
      // In the pause case, the look at 10000 ms is 10 s past the last report yet says nothing,
      // because sending had stopped at 2000 ms. The count runs again only once sending resumes,
      // and the verdict falls at 16000 ms.
      EXPECT_EQ(watch.check(c.role, activity, at(look.look)).value_or(""), look.verdict) << "at " << look.look.count() << " ms";
    }
  }
}

}  // namespace
}  // namespace velmora::room
