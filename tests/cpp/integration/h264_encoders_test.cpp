#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <numeric>
#include <random>

#include "platform/h264_encoders.h"
#include "platform/linux/h264/ffmpeg/libavcodec_h264_encoder.h"
#include "share/encoder/reopening_encoder.h"
#include "share/encoder/share_encoder.h"
#include "support/h264_decoder.h"
#include "unit/share/nv12_colour.h"
#include "unit/share/recording_video_source.h"

namespace velmora::share {
namespace {

using namespace std::chrono_literals;
using testing::RecordingVideoSource;
using FrameType = NativeVideoSource::FrameType;

Nv12Frame solid_frame(std::uint32_t width, std::uint32_t height, std::uint32_t rgb,
                      std::uint64_t timestamp_us) {
  const auto colour = testing::expected_ycbcr(rgb);
  Nv12Frame frame{std::vector<std::uint8_t>(std::size_t{width} * height * 3 / 2), width, height,
                  timestamp_us};
  std::fill_n(frame.data.begin(), std::size_t{width} * height, static_cast<std::uint8_t>(colour.y));
  for (std::size_t at = std::size_t{width} * height; at < frame.data.size(); at += 2) {
    frame.data[at] = static_cast<std::uint8_t>(colour.cb);
    frame.data[at + 1] = static_cast<std::uint8_t>(colour.cr);
  }
  return frame;
}

// Busy content: 8 × 8 blocks of random grey that all change from frame to frame.
Nv12Frame busy_frame(std::uint32_t width, std::uint32_t height, std::mt19937& random,
                     std::uint64_t timestamp_us) {
  Nv12Frame frame{std::vector<std::uint8_t>(std::size_t{width} * height * 3 / 2, 128), width,
                  height, timestamp_us};
  std::uniform_int_distribution<int> grey(16, 235);
  for (std::uint32_t by = 0; by < height; by += 8) {
    for (std::uint32_t bx = 0; bx < width; bx += 8) {
      const auto value = static_cast<std::uint8_t>(grey(random));
      for (std::uint32_t y = by; y < std::min(by + 8, height); ++y) {
        std::fill_n(frame.data.begin() + std::size_t{y} * width + bx, std::min(8u, width - bx),
                    value);
      }
    }
  }
  return frame;
}

std::vector<EncoderCandidate> candidates_named(std::initializer_list<std::string_view> names) {
  std::vector<EncoderCandidate> chosen;
  for (auto& candidate : platform::h264_encoder_candidates()) {
    if (std::find(names.begin(), names.end(), candidate.name) != names.end()) {
      chosen.push_back(std::move(candidate));
    }
  }
  return chosen;
}

// Counts the frames a real encoder was given, so that a test knows when one was handled even
// when the encoder dropped it.
struct HandledFrames {
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t count = 0;
  // Access units the encoders gave for them.
  std::size_t units = 0;
};

class CountingEncoder final : public H264Encoder {
 public:
  CountingEncoder(std::unique_ptr<H264Encoder> encoder, HandledFrames& handled)
      : encoder_(std::move(encoder)), handled_(handled) {}
  bool encode(const Nv12Frame& frame, std::vector<EncodedUnit>& units) override {
    const std::size_t before = units.size();
    const bool is_encoded = encoder_->encode(frame, units);
    {
      const std::lock_guard lock(handled_.mutex);
      ++handled_.count;
      if (is_encoded) handled_.units += units.size() - before;
    }
    handled_.changed.notify_all();
    return is_encoded;
  }
  void force_keyframe() override { encoder_->force_keyframe(); }
  void set_bitrate(std::uint32_t bitrate_bps) override { encoder_->set_bitrate(bitrate_bps); }

 private:
  std::unique_ptr<H264Encoder> encoder_;
  HandledFrames& handled_;
};

// The encoder thread's loop over real encoders, fed one frame at a time.
class EncoderRun {
 public:
  EncoderRun(std::vector<EncoderCandidate> candidates, std::uint32_t bitrate_bps) {
    for (auto& candidate : candidates) {
      candidate.open = [open = std::move(candidate.open),
                        this](const EncoderConfig& config) -> EncoderOpening {
        EncoderOpening opened = open(config);
        if (!opened) return opened;
        return std::unique_ptr<H264Encoder>(std::make_unique<CountingEncoder>(std::move(opened.encoder), handled_));
      };
    }
    auto [sender, receiver] = FrameChannel::create();
    sender_ = std::move(sender);
    result_ = std::async(std::launch::async, run_share_encoder,
                         ShareEncoderArgs{std::move(receiver), source_, stop_, 30, bitrate_bps,
                                          std::move(candidates)});
  }
  ~EncoderRun() { finish(); }

  // Sends a frame and waits until the encoder has handled it and its access units (if it did not
  // drop it) were pushed.
  bool encode(Nv12Frame frame) {
    std::unique_lock lock(handled_.mutex);
    const std::size_t before = handled_.count;
    if (!sender_.try_send(std::move(frame))) return false;
    if (!handled_.changed.wait_for(lock, 10s, [&] { return handled_.count > before; })) {
      return false;
    }
    const std::size_t units = handled_.units;
    lock.unlock();
    return source_->wait_for_pushed(units);
  }
  // Sends a frame without waiting for it.
  bool send(Nv12Frame frame) { return sender_.try_send(std::move(frame)); }
  std::optional<std::string> finish() {
    sender_ = FrameSender();
    if (!result_.valid()) return std::nullopt;
    return result_.get();
  }
  RecordingVideoSource& source() { return *source_; }

 private:
  HandledFrames handled_;
  std::shared_ptr<RecordingVideoSource> source_ = std::make_shared<RecordingVideoSource>();
  std::shared_ptr<ShareStopFlag> stop_ = std::make_shared<ShareStopFlag>();
  FrameSender sender_;
  std::future<std::optional<std::string>> result_;
};

class SoftwareEncoderTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (candidates_named({GetParam()}).empty()) {
      GTEST_SKIP() << GetParam() << " is not built into this program";
    }
  }
  std::vector<EncoderCandidate> candidates() { return candidates_named({GetParam()}); }
};

TEST_P(SoftwareEncoderTest, StartsWithAKeyFrameAndGivesOneOnRequest) {
  EncoderRun run(candidates(), 1'000'000);
  for (std::uint32_t i = 0; i < 6; ++i) {
    ASSERT_TRUE(run.encode(solid_frame(320, 240, 0x10A0F0 + i * 0x000800, i * 33'333ull))) << i;
  }
  run.source().request_keyframe();
  ASSERT_TRUE(run.encode(solid_frame(320, 240, 0x30A0F0, 6 * 33'333)));
  ASSERT_TRUE(run.encode(solid_frame(320, 240, 0x40A0F0, 7 * 33'333)));
  const auto pushed = run.source().pushed();
  ASSERT_EQ(pushed.size(), 8u);
  std::vector<FrameType> types;
  for (const auto& unit : pushed) types.push_back(unit.info.frame_type);
  EXPECT_EQ(types, (std::vector<FrameType>{FrameType::kKey, FrameType::kDelta, FrameType::kDelta,
                                           FrameType::kDelta, FrameType::kDelta, FrameType::kDelta,
                                           FrameType::kKey, FrameType::kDelta}));
  // A key frame on request is one a new viewer can start from.
  testing::H264Decoder late_viewer;
  EXPECT_FALSE(late_viewer.decode(pushed[6].bytes).empty());
}

TEST_P(SoftwareEncoderTest, DecodesToTheColoursThatWentIn) {
  EncoderRun run(candidates(), 2'000'000);
  const std::uint32_t colours[] = {0xE02020, 0x20C040, 0x2040E0, 0xF0F0F0, 0x101010};
  std::uint64_t time_us = 0;
  for (const std::uint32_t rgb : colours) {
    // A few frames of each colour, so the rate control settles on it.
    for (int i = 0; i < 3; ++i, time_us += 33'333) {
      ASSERT_TRUE(run.encode(solid_frame(640, 360, rgb, time_us)));
    }
  }
  testing::H264Decoder decoder;
  std::vector<testing::H264Decoder::Picture> pictures;
  for (const auto& unit : run.source().pushed()) {
    for (auto& picture : decoder.decode(unit.bytes)) pictures.push_back(picture);
  }
  ASSERT_EQ(pictures.size(), 15u);
  for (std::size_t i = 0; i < pictures.size(); i += 3) {
    const auto expected = testing::expected_ycbcr(colours[i / 3]);
    const auto& last_of_colour = pictures[i + 2];
    EXPECT_EQ(last_of_colour.width, 640);
    EXPECT_EQ(last_of_colour.height, 360);
    EXPECT_TRUE(testing::is_near(last_of_colour.centre, expected, 4))
        << std::hex << colours[i / 3] << std::dec << ": " << last_of_colour.centre.y << " "
        << last_of_colour.centre.cb << " " << last_of_colour.centre.cr;
  }
}

TEST_P(SoftwareEncoderTest, ANewSizeOpensANewEncoderThatStartsWithAKeyFrame) {
  EncoderRun run(candidates(), 1'000'000);
  ASSERT_TRUE(run.encode(solid_frame(320, 240, 0xE02020, 0)));
  ASSERT_TRUE(run.encode(solid_frame(320, 240, 0xE02020, 33'333)));
  ASSERT_TRUE(run.encode(solid_frame(160, 96, 0x2040E0, 66'666)));
  ASSERT_TRUE(run.encode(solid_frame(160, 96, 0x2040E0, 99'999)));
  const auto pushed = run.source().pushed();
  ASSERT_EQ(pushed.size(), 4u);
  EXPECT_EQ(pushed[2].info.frame_type, FrameType::kKey);
  EXPECT_EQ(pushed[2].width, 160u);
  EXPECT_EQ(pushed[2].height, 96u);
  // A viewer that joins at the new size decodes it on its own.
  testing::H264Decoder viewer;
  const auto pictures = viewer.decode(pushed[2].bytes);
  ASSERT_EQ(pictures.size(), 1u);
  EXPECT_EQ(pictures[0].width, 160);
  EXPECT_EQ(pictures[0].height, 96);
  EXPECT_TRUE(testing::is_near(pictures[0].centre, testing::expected_ycbcr(0x2040E0), 4));
}

TEST_P(SoftwareEncoderTest, FollowsTheSendersTargetDownWhenItFallsByMoreThanATenth) {
  EncoderRun run(candidates(), 4'000'000);
  std::mt19937 random(7);
  std::uint64_t time_us = 0;
  // Bytes per frame given (a dropped frame counts as none), after ten frames that let the rate
  // control catch up.
  const auto mean_size = [&](int frames) {
    for (int i = 0; i < 10; ++i, time_us += 33'333) {
      EXPECT_TRUE(run.encode(busy_frame(320, 240, random, time_us)));
    }
    const std::size_t before = run.source().pushed().size();
    for (int i = 0; i < frames; ++i, time_us += 33'333) {
      EXPECT_TRUE(run.encode(busy_frame(320, 240, random, time_us)));
    }
    const auto pushed = run.source().pushed();
    std::size_t bytes = 0;
    for (std::size_t at = before; at < pushed.size(); ++at) bytes += pushed[at].bytes.size();
    return bytes / static_cast<std::size_t>(frames);
  };
  const std::size_t at_full_rate = mean_size(30);
  run.source().set_rate({true, 300'000});
  const std::size_t at_low_rate = mean_size(30);
  EXPECT_LT(at_low_rate * 3, at_full_rate) << at_full_rate << " then " << at_low_rate;
}

INSTANTIATE_TEST_SUITE_P(Candidates, SoftwareEncoderTest, ::testing::Values("libx264", "openh264"));

// VA-API and Quick Sync keep the rate they were opened with; the share opens them again at the
// sender's new rate, at most every 2 s. Shown here over x264 opened the same way (this machine
// has neither device): the stream sends less after the reopening, starting with a key frame that
// a viewer decodes on its own.
TEST(ReopenedEncoderTest, FollowsTheSendersTargetByOpeningAgainAfterTwoSeconds) {
  auto x264 = candidates_named({"libx264"});
  ASSERT_EQ(x264.size(), 1U);
  auto now = std::make_shared<std::atomic<std::int64_t>>(0);
  EncoderCandidate reopened{"libx264, opened again", [open = x264[0].open, now](const EncoderConfig& config) {
                              return ReopeningEncoder::open(open, config, [now] {
                                return ReopeningEncoder::Clock::time_point(std::chrono::milliseconds(now->load()));
                              });
                            }};
  std::vector<EncoderCandidate> candidates;
  candidates.push_back(std::move(reopened));
  EncoderRun run(std::move(candidates), 4'000'000);
  std::mt19937 random(11);
  std::uint64_t time_us = 0;
  const auto mean_size = [&](int frames) {
    const std::size_t before = run.source().pushed().size();
    for (int i = 0; i < frames; ++i, time_us += 33'333) {
      EXPECT_TRUE(run.encode(busy_frame(320, 240, random, time_us)));
    }
    const auto pushed = run.source().pushed();
    std::size_t bytes = 0;
    for (std::size_t at = before; at < pushed.size(); ++at) bytes += pushed[at].bytes.size();
    return bytes / static_cast<std::size_t>(frames);
  };
  mean_size(10);
  const std::size_t at_full_rate = mean_size(30);
  run.source().set_rate({true, 300'000});
  // Within two seconds of the opening the rate stays.
  *now += 1500;
  const std::size_t still_full = mean_size(30);
  EXPECT_GT(still_full * 2, at_full_rate) << at_full_rate << " then " << still_full;
  *now += 500;
  const std::size_t first_after = run.source().pushed().size();
  const std::size_t at_low_rate = mean_size(40);
  EXPECT_LT(at_low_rate * 3, at_full_rate) << at_full_rate << " then " << at_low_rate;
  const auto pushed = run.source().pushed();
  EXPECT_EQ(pushed[first_after].info.frame_type, FrameType::kKey);
  testing::H264Decoder viewer;
  EXPECT_EQ(viewer.decode(pushed[first_after].bytes).size(), 1U);
}

std::vector<EncoderCandidate> hardware_candidates() {
  return candidates_named({"h264_vaapi", "h264_nvenc", "h264_qsv"});
}

TEST(H264CandidatesTest, HardwareComeFirstThenSoftware) {
  const auto candidates = platform::h264_encoder_candidates();
  std::vector<std::string> names;
  for (const auto& candidate : candidates) names.push_back(candidate.name);
  ASSERT_GE(names.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(names.begin(), names.begin() + 4),
            (std::vector<std::string>{"h264_vaapi", "h264_nvenc", "h264_qsv", "libx264"}));
  if (names.size() == 5) {
    EXPECT_EQ(names[4], "openh264");
  }
}

// This machine has no GPU: every hardware candidate fails to open, and the share falls back to
// software. On a machine with one, the fallback cannot be seen and the test says so.
TEST(H264CandidatesTest, FailingHardwareFallsBackToSoftware) {
  const EncoderConfig config{320, 240, 30, 1'000'000};
  for (auto& candidate : hardware_candidates()) {
    if (candidate.open(config)) GTEST_SKIP() << candidate.name << " works on this machine";
  }
  EXPECT_EQ(platform::ffmpeg::open_libavcodec_h264_encoder("h264_vaapi", config,
                                                           "/nonexistent/renderD128"),
            nullptr);
  EXPECT_EQ(platform::ffmpeg::open_libavcodec_h264_encoder("h264_vaapi", config), nullptr);
  EXPECT_EQ(platform::ffmpeg::open_libavcodec_h264_encoder("no_such_encoder", config), nullptr);

  EncoderRun everything(platform::h264_encoder_candidates(), 1'000'000);
  ASSERT_TRUE(everything.encode(solid_frame(320, 240, 0xE02020, 0)));
  EXPECT_EQ(everything.source().pushed()[0].info.frame_type, FrameType::kKey);

  // Without x264, OpenH264 takes over.
  auto without_x264 = candidates_named({"h264_vaapi", "h264_nvenc", "h264_qsv", "openh264"});
  if (without_x264.size() == 4) {
    EncoderRun fallback(std::move(without_x264), 1'000'000);
    ASSERT_TRUE(fallback.encode(solid_frame(320, 240, 0xE02020, 0)));
    testing::H264Decoder decoder;
    EXPECT_EQ(decoder.decode(fallback.source().pushed()[0].bytes).size(), 1u);
  }

  // None at all: the loop ends with its text on the first frame. Encoders this machine lacks
  // are no news to the user and are not named.
  EncoderRun none(hardware_candidates(), 1'000'000);
  none.send(solid_frame(320, 240, 0xE02020, 0));
  EXPECT_EQ(none.finish(), std::string(kNoH264EncoderText));
}

// Encoders that are there but refuse the settings (a rate of 1 bit/s) end the share with their
// own words, which the user then reads.
TEST(H264CandidatesTest, EncodersThatRefuseTheSettingsSayWhy) {
  EncoderRun refused(platform::h264_encoder_candidates(), 1);
  refused.send(solid_frame(320, 240, 0xE02020, 0));
  const std::optional<std::string> text = refused.finish();
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(text->rfind(std::string(kNoH264EncoderText) + " (libx264: ", 0), 0u) << *text;
  EXPECT_NE(text->find("bitrate"), std::string::npos) << *text;
  EXPECT_EQ(text->find("h264_vaapi"), std::string::npos) << *text;
}

}  // namespace
}  // namespace velmora::share
