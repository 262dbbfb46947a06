// The send-side estimate from transport-wide feedback: packet groups, the delay trend, and the
// rate fed from feedback that the program's RTP session really read (tests/cpp/fixtures/bwe).
#include "room/bwe/delay_based_rate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "room/bwe/delay_trend.h"
#include "room/bwe/packet_groups.h"
#include "room/send_rate_estimator.h"

namespace velmora::room::bwe {
namespace {

// Builds one feedback entry. An empty arrival marks the packet as lost. The sequence number keeps
// its default, since only read_recording sets it.
PacketFeedback sent(std::int64_t send_us, std::optional<std::int64_t> arrival_us, std::uint32_t size = 1200,
                    std::uint8_t payload_type = 96) {
  PacketFeedback packet;
  packet.send_time_us = send_us;
  packet.arrival_time_us = arrival_us;
  packet.size_bytes = size;
  packet.payload_type = payload_type;
  return packet;
}

// Each case feeds its packets in the order given and keeps a pair only when add returns one. The
// last group of each case has no successor, so it never completes: four groups yield two pairs,
// and the six groups of the held-up case yield four.
TEST(PacketGroups, PacketsSentInOneBurstAreOneGroup) {
  const struct {
    const char* name;
    std::vector<PacketFeedback> packets;
    // (send delta, arrival delta) of each group against the one before, as they complete.
    std::vector<std::pair<std::int64_t, std::int64_t>> deltas;
  } cases[] = {
      {"frames of three packets 33 ms apart, the later ones waiting behind the first",
       {sent(0, 1000), sent(100, 1100), sent(200, 1300), sent(33'000, 34'000), sent(33'100, 34'200),
        sent(66'000, 67'000), sent(99'000, 100'000)},
       {{33'000, 33'000}, {33'000, 33'000}}},
      {"a queue: each frame arrives 4 ms later than the last",
       {sent(0, 0), sent(33'000, 37'000), sent(66'000, 74'000), sent(99'000, 111'000)},
       {{33'000, 37'000}, {33'000, 37'000}}},
      {"lost packets and packets sent before the group are left out",
       {sent(0, 0), sent(1000, std::nullopt), sent(33'000, 33'000), sent(20'000, 50'000), sent(66'000, 66'000),
        sent(99'000, 99'000)},
       {{33'000, 33'000}, {33'000, 33'000}}},
      {"frames a busy receiver held up and let go together are one group, stood for by the newest",
       {sent(0, 0), sent(33'000, 33'000), sent(66'000, 150'000), sent(99'000, 150'250), sent(132'000, 150'500),
        sent(165'000, 165'000), sent(198'000, 198'000), sent(231'000, 231'000)},
       {{33'000, 33'000}, {99'000, 117'500}, {33'000, 14'500}, {33'000, 33'000}}},
      {"a queue at a narrow link: each frame right behind the last, but later than it was sent",
       {sent(0, 0), sent(100, 20'000), sent(200, 39'900), sent(33'000, 40'000), sent(33'100, 60'000),
        sent(33'200, 79'900), sent(66'000, 80'000), sent(66'100, 100'000), sent(66'200, 119'900),
        sent(99'000, 120'000)},
       {{33'000, 40'000}, {33'000, 40'000}}},
  };
  // Worked through the held-up case: the merged group is stood for by the packet sent at 132000
  // that arrived at 150500. Against the group at 33000 it gives 132000 − 33000 = 99000 and 150500
  // − 33000 = 117500. The group at 165000 then gives 33000 and 165000 − 150500 = 14500.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // In the loss case the packet sent at 1000 never arrives, and the one sent at 20000 comes in
    // after the group at 33000. The expected pairs stay 33000 apart, so neither packet may change
    // them.
    PacketGroups groups;
    std::vector<std::pair<std::int64_t, std::int64_t>> seen;
    for (const PacketFeedback& packet : c.packets)
      if (const auto delta = groups.add(packet)) seen.emplace_back(delta->send_delta_us, delta->arrival_delta_us);
    // Comparing whole vectors also fails on any extra pair. In the narrow-link case each burst
    // leaves the link 40 ms after the one before although it was sent 33 ms after it, so every
    // pair is 33000 against 40000.
    EXPECT_EQ(seen, c.deltas);
  }
}

// Builds 60 groups from an absolute extra delay per group. Each arrival delta is 33000 plus the
// change in delay since the group before, so a constant delay of any size adds nothing and only a
// change shows.
TEST(DelayTrend, AGrowingDelayIsAnOveruseAShrinkingOneAnUnderuse) {
  // 30 groups a second, sent 33 ms apart; after the 40th each arrives `delay_us(group)` later
  // than it would on an idle path.
  const struct {
    const char* name;
    std::int64_t (*delay_us)(int group);
    PathUse expected;
  } cases[] = {
      {"steady", [](int) -> std::int64_t { return 0; }, PathUse::kNormal},
      {"a queue building up by 3 ms a frame", [](int group) -> std::int64_t { return (group - 40) * 3000; },
       PathUse::kOverusing},
      {"a queue draining by 3 ms a frame", [](int group) -> std::int64_t { return -(group - 40) * 3000; },
       PathUse::kUnderusing},
      {"a busy processor holds every fourth group up by 40 ms",
       [](int group) -> std::int64_t { return group % 4 == 0 ? 40'000 : 0; }, PathUse::kNormal},
      {"a busy processor falls 120 ms behind and catches up over three groups",
       [](int group) -> std::int64_t { return group >= 44 && group <= 46 ? (47 - group) * 40'000 : 0; },
       PathUse::kNormal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DelayTrend trend;
    std::int64_t arrival = 0;
    std::int64_t previous_delay = 0;
    std::optional<int> first_change;
    bool was_overusing = false;
    // For the growing queue, group 41 has delay 3000, so its delta is 33000 + 3000 − 0 = 36000,
    // and every later group is 36000 as well. The draining queue gives 30000 each time, which is
    // why a negative delay is harmless here.
    for (int group = 1; group <= 60; ++group) {
      const std::int64_t delay = group > 40 ? c.delay_us(group) : 0;
      // In the catch-up case group 44 gets 33000 + 120000 = 153000, and groups 45 to 47 each get
      // 33000 − 40000 = −7000. Arrivals step backwards, but the four deltas sum to 132000, four
      // frames' worth, so no queue remains.
      const std::int64_t arrival_delta = 33'000 + delay - previous_delay;
      previous_delay = delay;
      arrival += arrival_delta;
      const PathUse use = trend.add({33'000, arrival_delta, arrival});
      // The first 40 groups carry no extra delay, so any reading other than normal there is a
      // false alarm.
      if (group <= 40) {
        EXPECT_EQ(use, PathUse::kNormal) << "group " << group;
      }
      // first_change is the first group after the delay starts at group 41 that reads as anything
      // but normal.
      if (group > 40 && use != PathUse::kNormal && !first_change) first_change = group;
      was_overusing = was_overusing || use == PathUse::kOverusing;
    }
    // state() is the reading after group 60, twenty groups after the delay began.
    EXPECT_EQ(trend.state(), c.expected);
    // A queue that grows by 3 ms a frame is seen within a quarter of a second (8 frames).
    if (c.expected != PathUse::kNormal) {
      ASSERT_TRUE(first_change.has_value());
      EXPECT_LE(*first_change, 48);
    } else {
      // For cases expected to end normal, only an overuse is forbidden. An underuse reading while
      // a held-up processor catches up is allowed.
      EXPECT_FALSE(was_overusing) << "a delay that did not last read as a queue";
    }
  }
}

// One recording: its reports, each the time it arrived and its packets in the order sent.
struct Recording {
  // Reports keep the file's order. Each pair is the report's time in microseconds and the packets
  // listed under it.
  std::vector<std::pair<std::int64_t, std::vector<PacketFeedback>>> reports;
};

// Reads a fixture line by line. Blank lines and lines starting with '#' are skipped, and a line
// starting with "report " opens a new report at the time that follows. Every other line is one
// packet: sequence, send time, arrival time or "-" for lost, size and payload type. A failed open
// is only marked as a test failure and yields an empty recording.
Recording read_recording(const std::string& name) {
  Recording recording;
  std::ifstream in(std::string(VELMORA_BWE_FIXTURES_DIR) + "/" + name);
  EXPECT_TRUE(in.good()) << name;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    if (line.rfind("report ", 0) == 0) {
      std::string word;
      std::int64_t now_us = 0;
      fields >> word >> now_us;
      recording.reports.emplace_back(now_us, std::vector<PacketFeedback>{});
      continue;
    }
    unsigned sequence = 0;
    std::int64_t send_us = 0;
    std::string arrival;
    unsigned size = 0;
    unsigned payload_type = 0;
    fields >> sequence >> send_us >> arrival >> size >> payload_type;
    // A "-" in the arrival column becomes an empty arrival, which the estimate sees as a lost
    // packet.
    PacketFeedback packet = sent(send_us, arrival == "-" ? std::nullopt : std::optional(std::stoll(arrival)), size,
                                 static_cast<std::uint8_t>(payload_type));
    packet.sequence = static_cast<std::uint16_t>(sequence);
    // Packets listed before the first report line have no report to join and are dropped.
    if (!recording.reports.empty()) recording.reports.back().second.push_back(packet);
  }
  return recording;
}

// What the estimate did over a recording.
struct Course {
  // Times are relative to the first report and stay -1 when the event never happened.
  std::int64_t first_cut_us = -1;
  std::int64_t first_loss_us = -1;
  // lowest_bps starts at the largest value so the first estimate replaces it.
  // received_when_lowest_bps is the received rate taken at that same report.
  std::uint32_t lowest_bps = UINT32_MAX;
  std::uint32_t final_bps = 0;
  std::uint32_t final_received_bps = 0;
  std::uint32_t received_when_lowest_bps = 0;
};

// Feeds each report to a fresh estimate in file order. first_cut_us is the first report after
// which the estimate sits below max_bps, and first_loss_us the first report that lists a lost
// packet. The final fields hold the values after the last report.
Course replay(const Recording& recording, std::uint32_t max_bps) {
  DelayBasedRate rate(max_bps, 50'000, max_bps);
  Course course;
  // Requires at least one report, since front() is read unchecked.
  const std::int64_t start = recording.reports.front().first;
  for (const auto& [now_us, packets] : recording.reports) {
    rate.on_feedback(packets, now_us);
    const bool has_loss = std::any_of(packets.begin(), packets.end(), [](const auto& p) { return !p.arrival_time_us; });
    if (has_loss && course.first_loss_us < 0) course.first_loss_us = now_us - start;
    if (rate.estimate_bps() < max_bps && course.first_cut_us < 0) course.first_cut_us = now_us - start;
    if (rate.estimate_bps() < course.lowest_bps) {
      course.lowest_bps = rate.estimate_bps();
      course.received_when_lowest_bps = rate.received_bps();
    }
    course.final_bps = rate.estimate_bps();
    course.final_received_bps = rate.received_bps();
  }
  return course;
}

// For free paths, no report may leave the estimate below kMax at all. For capped paths the
// estimate must fall before the first report that shows a loss, and end between two fifths of the
// cap and the cap. That is 400000 to 1000000 for the 1 Mbit/s recording and 800000 to 2000000 for
// the 2 Mbit/s one.
TEST(DelayBasedRate, FedFromRecordedFeedbackTheRateFallsUnderACapBeforePacketsAreLost) {
  constexpr std::uint32_t kMax = 5'000'000;
  const struct {
    const char* recording;
    // Zero: the path is free (however late a busy machine let packets go).
    std::uint32_t cap_bps;
  } cases[] = {
      {"free_path.feedback", 0},
      {"busy_cpu_held_up.feedback", 0},
      {"busy_cpu_late_groups.feedback", 0},
      {"busy_cpu_moving_picture.feedback", 0},
      {"capped_1mbit.feedback", 1'000'000},
      {"capped_2mbit.feedback", 2'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.recording);
    const Recording recording = read_recording(c.recording);
    // More than 40 reports also guards against a fixture that failed to open and read as empty.
    ASSERT_GT(recording.reports.size(), 40u);
    const Course course = replay(recording, kMax);
    if (c.cap_bps == 0) {
      // Nothing queues up: the stream is never held below what it sends.
      EXPECT_EQ(course.first_cut_us, -1) << "cut to " << course.lowest_bps << " with " << course.received_when_lowest_bps
                                         << " arriving";
      continue;
    }
    ASSERT_GE(course.first_cut_us, 0) << "the rate never fell";
    // Without a loss in the recording, the ordering check below would have nothing to compare
    // against.
    ASSERT_GE(course.first_loss_us, 0) << "the recording should show the queue overflowing";
    EXPECT_LT(course.first_cut_us, course.first_loss_us) << "the rate fell only after packets were lost";
    EXPECT_LT(course.final_bps, c.cap_bps);
    // A cut leaves 85 % of what arrives, and a busy encoder sends less than it may: the rate stays
    // within reach of the cap rather than collapsing.
    EXPECT_GT(course.final_bps, c.cap_bps * 2 / 5) << "the rate fell far below what the path carries";
  }
}

// The connection's estimate is shared: the video gets what the other streams (the sound) leave.
TEST(SendRateEstimator, TheVideoGetsWhatTheTransportWideEstimateLeavesOfTheOtherStreams) {
  // The same recording runs twice: once through the shared estimator with every fourth packet
  // relabelled, and once through a plain replay where all packets count. The video target must lie
  // below the whole estimate, as the relabelled packets take their share, but above half of it.
  SendRateEstimator rate(0x11223344, 96, 5'000'000);
  EXPECT_EQ(rate.target_bitrate_bps(), 5'000'000u) << "no feedback yet: the publication's maximum";
  const Recording recording = read_recording("capped_2mbit.feedback");
  for (const auto& [now_us, packets] : recording.reports) {
    // Every fourth packet as sound, at its own payload type.
    std::vector<PacketFeedback> relabelled = packets;
    // i starts at 0, so packets 0, 4, 8 and so on of each report become payload type 111: a
    // quarter of them, rounded up.
    for (std::size_t i = 0; i < relabelled.size(); i += 4) relabelled[i].payload_type = 111;
    rate.on_transport_feedback(relabelled, now_us);
  }
  const Course whole = replay(recording, 5'000'000);
  EXPECT_LT(rate.target_bitrate_bps(), whole.final_bps);
  EXPECT_GT(rate.target_bitrate_bps(), whole.final_bps / 2);
}

}  // namespace
}  // namespace velmora::room::bwe
