#include "room/livekit_room.h"
#include "room/room_media.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/verb.hpp>
#include <atomic>
#include <chrono>
#include <cctype>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <functional>
#include <fstream>
#include <future>
#include <gst/sdp/gstsdpmessage.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "commands/dispatch_command.h"
#include "platform/capture_sources.h"
#include "platform/h264_encoders.h"
#include "share/lifecycle/share_lifecycle.h"
#include "share/share_state.h"
#include "support/fake_app.h"
#include "support/media_service.h"
#include "support/private_x_display.h"
#include "support/signal_test_server.h"

namespace velmora {
namespace {

namespace http = boost::beast::http;
using nlohmann::json;
using testing::eventually;
using testing::is_loopback_only_network;

constexpr const char* kRoom = "stream-room";
constexpr const char* kIdentity = "alice:screen";
// The protocol's number of a screen share track's source.
constexpr int kScreenShareSource = 3;
constexpr int kScreenShareAudioSource = 4;

std::string access_token(const std::string& identity, bool can_publish = true) {
  return testing::MediaService::access_token(kRoom, identity, can_publish);
}

// Media types name their codec in any case.
std::string lowercase(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The screen of a private X display that this test program starts once and makes its own: a
// source the share's check before joining finds capturable.
std::string capturable_screen() {
  static const std::string source = [] {
    std::string error;
    static const auto display = testing::PrivateXDisplay::start({false, "640x480x24"}, error);
    if (!display) return "screen:none (" + error + ")";
    ::setenv("DISPLAY", display->name().c_str(), 1);
    const auto monitors = platform::open_source_backend()->monitors();
    if (!monitors || monitors->empty()) return std::string("screen:none");
    return "screen:" + std::to_string(monitors->front().id);
  }();
  return source;
}

// `share_start` through the program's own command, as the web view calls it: its answer, once
// the command has given one.
std::optional<testing::AnswerLog::Answer> start_share(testing::FakeApp& app, const std::string& url,
                                                      const std::string& token,
                                                      const std::string& source = capturable_screen()) {
  const json args = {{"args",
                      {{"url", url}, {"token", token}, {"source", source}, {"fps", 30},
                       {"bitrate", 1'000'000}, {"audio", false}}}};
  testing::AnswerLog answers;
  shell::CommandCall call{"share_start", args.dump(), answers.responder(), &app};
  if (!commands::dispatch_command(call)) return std::nullopt;
  return answers.wait(std::chrono::seconds(90));
}

// The events the program emitted to its web views, once the tasks it left for the main thread
// have run.
std::vector<std::string> emitted_events(testing::FakeApp& app) {
  app.run_main_until([] { return false; }, std::chrono::milliseconds(300));
  std::vector<std::string> names;
  for (const auto& [name, payload] : app.emitted) names.push_back(name);
  return names;
}

// The service's view of our participant's track of that name, or null.
json published_track(const testing::MediaService& service, const std::string& name = "screen") {
  const auto rooms = service.request(http::verb::get, "/_test/rooms");
  if (!rooms) return nullptr;
  for (const json& room : json::parse(*rooms)) {
    for (const json& participant : room.value("participants", json::array())) {
      if (participant.value("identity", "") != kIdentity) continue;
      for (const json& track : participant.value("tracks", json::array()))
        if (track.value("name", "") == name) return track;
    }
  }
  return nullptr;
}

bool is_participant_present(const testing::MediaService& service) {
  const auto rooms = service.request(http::verb::get, "/_test/rooms");
  return rooms && rooms->find(kIdentity) != std::string::npos;
}

// Encodes a moving picture with libx264 and pushes it to the source at 30 frames a second.
class TestPictureFeed {
 public:
  // A flat picture that changes its shade, or, `is_busy`, noise that fills whatever rate the
  // encoder is given, following the source's target rate as the share's encoder does.
  explicit TestPictureFeed(std::shared_ptr<share::NativeVideoSource> source, bool is_busy = false)
      : source_(std::move(source)), is_busy_(is_busy), thread_([this] { run(); }) {}
  ~TestPictureFeed() {
    is_stopping_ = true;
    thread_.join();
  }
  bool is_encoding() const { return is_encoding_; }
  int keyframe_requests() const { return keyframe_requests_; }

 private:
  void run() {
    // Key frames come every 4 × fps frames: told 300 frames a second and fed 30, the encoder
    // makes none but the first for 40 s unless asked.
    // A busy picture is told its real rate, so that the bits go where the rate says.
    const share::EncoderConfig config{kWidth, kHeight, is_busy_ ? 30U : 300U, 1'000'000};
    std::unique_ptr<share::H264Encoder> encoder;
    for (auto& candidate : platform::h264_encoder_candidates())
      if (candidate.name == "libx264") encoder = candidate.open(config).encoder;
    if (!encoder) return;
    is_encoding_ = true;
    share::Nv12Frame frame{std::vector<std::uint8_t>(kWidth * kHeight * 3 / 2, 128), kWidth, kHeight, 0};
    std::uint32_t noise = 12345;
    std::uint32_t bitrate = 1'000'000;
    for (std::uint32_t index = 0; !is_stopping_; ++index) {
      if (is_busy_) {
        for (std::uint32_t i = 0; i < kWidth * kHeight; ++i) {
          noise = noise * 1664525 + 1013904223;
          frame.data[i] = static_cast<std::uint8_t>(noise >> 24);
        }
        const auto rate = source_->rate_control_state();
        if (rate.is_valid && rate.target_bitrate_bps != bitrate) {
          bitrate = rate.target_bitrate_bps;
          encoder->set_bitrate(bitrate);
        }
      } else {
        std::fill_n(frame.data.begin(), kWidth * kHeight, static_cast<std::uint8_t>(index * 4));
      }
      frame.timestamp_us = index * 33'333ULL;
      if (source_->take_keyframe_request()) {
        ++keyframe_requests_;
        encoder->force_keyframe();
      }
      std::vector<share::EncodedUnit> units;
      if (!encoder->encode(frame, units)) return;
      for (const share::EncodedUnit& unit : units) {
        share::NativeVideoSource::EncodedFrameInfo info;
        info.frame_type = unit.is_keyframe ? share::NativeVideoSource::FrameType::kKey
                                           : share::NativeVideoSource::FrameType::kDelta;
        source_->push_encoded_frame(kWidth, kHeight, info, unit.data);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(33));
    }
  }

  static constexpr std::uint32_t kWidth = 320;
  static constexpr std::uint32_t kHeight = 240;
  std::shared_ptr<share::NativeVideoSource> source_;
  const bool is_busy_;
  std::atomic<bool> is_stopping_{false};
  std::atomic<bool> is_encoding_{false};
  std::atomic<int> keyframe_requests_{0};
  std::thread thread_;
};

// A capture that paints a changing picture 30 times a second on a thread of its own, as a screen
// that shows a video would; it ends when the share asks it to.
class PaintingCapture final : public share::CaptureBackend {
 public:
  ~PaintingCapture() override {
    for (std::thread& thread : threads_) thread.join();
  }
  std::optional<std::string> check(const share::CaptureSettings&) override { return std::nullopt; }
  std::optional<std::string> start(const share::CaptureSettings&,
                                   std::unique_ptr<share::CaptureEvents> handler) override {
    threads_.emplace_back([handler = std::move(handler)] {
      Picture picture;
      for (std::uint8_t shade = 0; !handler->is_stop_requested(); shade = static_cast<std::uint8_t>(shade + 3)) {
        std::fill(picture.pixels.begin(), picture.pixels.end(), shade);
        if (handler->on_frame_arrived(picture).kind != share::FrameOutcome::Kind::kContinue) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(33));
      }
    });
    return std::nullopt;
  }

 private:
  struct Picture final : share::CapturedFrame {
    std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(320 * 240 * 4);
    std::uint32_t width() const override { return 320; }
    std::uint32_t height() const override { return 240; }
    std::optional<share::BgraPixels> read(std::string&) override { return share::BgraPixels{pixels.data(), 320 * 4}; }
  };
  std::vector<std::thread> threads_;
};

// The software encoder every machine here has.
std::vector<share::EncoderCandidate> libx264_candidates() {
  std::vector<share::EncoderCandidate> found;
  for (auto& candidate : platform::h264_encoder_candidates())
    if (candidate.name == "libx264") found.push_back(std::move(candidate));
  return found;
}

// Runs a shell command of the test's own network namespace; whether it succeeded.
bool run_command(const std::string& command) { return std::system(command.c_str()) == 0; }

// The output of a shell command.
std::string command_output(const std::string& command) {
  std::string output;
  const std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), &::pclose);
  if (!pipe) return output;
  char buffer[4096];
  for (std::size_t read; (read = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) output.append(buffer, read);
  return output;
}

// The local ports of this process's UDP sockets: the room's peer connections.
std::vector<std::string> own_udp_ports() {
  std::vector<std::string> ports;
  std::istringstream listing(command_output("ss -uanpH"));
  const std::string owner = "pid=" + std::to_string(::getpid()) + ",";
  for (std::string line; std::getline(listing, line);) {
    if (line.find(owner) == std::string::npos) continue;
    std::istringstream fields(line);
    std::string state, received, sent, local;
    fields >> state >> received >> sent >> local;
    ports.push_back(local.substr(local.rfind(':') + 1));
  }
  return ports;
}

// The packets the queue of the UDP fault dropped so far.
int fault_drops() {
  const std::string stats = command_output("tc -s qdisc show dev lo parent 1:10");
  const std::size_t at = stats.find("dropped ");
  return at == std::string::npos ? -1 : std::stoi(stats.substr(at + 8));
}

// The room's next event as the share's watcher reads it.
share::RoomEventQueue::Next next_event(share::RoomEventQueue& events, std::chrono::milliseconds timeout) {
  boost::asio::io_context io;
  auto next = boost::asio::co_spawn(io, events.next(timeout), boost::asio::use_future);
  io.run();
  return next.get();
}

class LiveKitRoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!is_loopback_only_network())
      GTEST_SKIP() << "moves media: run inside a network namespace that holds only lo";
    service_.emplace();
    ASSERT_TRUE(service_->wait_until_up()) << "the media service did not come up";
  }

  std::shared_ptr<room::LiveKitRoom> connect(const std::string& identity = kIdentity,
                                             const share::RoomOptions& options = {}) {
    auto connected = room::LiveKitRoom::connect(service_->url(),
                                                access_token(identity), options);
    if (auto* error = std::get_if<std::string>(&connected)) {
      ADD_FAILURE() << *error;
      return nullptr;
    }
    return std::get<std::shared_ptr<room::LiveKitRoom>>(std::move(connected));
  }

  // A 320×240 "screen" of at most 1 Mbit/s, as the test picture feed sends it.
  static constexpr std::uint32_t kMaxBitrate = 1'000'000;
  static std::shared_ptr<share::NativeVideoSource> publish_small_video(room::LiveKitRoom& room) {
    share::VideoPublication publication;
    publication.width = 320;
    publication.height = 240;
    publication.max_bitrate_bps = kMaxBitrate;
    auto published = room.publish_video(publication);
    if (auto* error = std::get_if<std::string>(&published)) {
      ADD_FAILURE() << *error;
      return nullptr;
    }
    return std::get<std::shared_ptr<share::NativeVideoSource>>(std::move(published));
  }

  std::optional<testing::MediaService> service_;
};

TEST_F(LiveKitRoomTest, PublishesTheScreenTrackAndItsPacketsReachTheService) {
  auto room = connect();
  ASSERT_NE(room, nullptr);
  ASSERT_TRUE(eventually([&] { return is_participant_present(*service_); }));

  auto source = publish_small_video(*room);
  ASSERT_NE(source, nullptr);
  const auto rate = source->rate_control_state();
  EXPECT_TRUE(rate.is_valid);
  EXPECT_EQ(rate.target_bitrate_bps, 1'000'000u);

  TestPictureFeed feed(source);
  json track;
  ASSERT_TRUE(eventually([&] {
    track = published_track(*service_);
    return !track.is_null() && track["received"].value("packets", 0) > 0;
  })) << "no packets of the track \"screen\" arrived; the service's rooms: "
         << service_->request(http::verb::get, "/_test/rooms").value_or("none");
  ASSERT_TRUE(feed.is_encoding()) << "libx264 did not open";
  EXPECT_EQ(track.value("kind", ""), "video");
  EXPECT_EQ(track.value("source", -1), kScreenShareSource);
  EXPECT_EQ(lowercase(track.value("codec", "")), "video/h264");
  const int packets = track["received"].value("packets", 0);
  EXPECT_TRUE(eventually([&] {
    const json later = published_track(*service_);
    return !later.is_null() && later["received"].value("packets", 0) > packets;
  })) << "the forwarded packets stopped growing";

  // A viewer that subscribes gets the track through its own subscriber connection, and the
  // service asks us for the key frame it holds the viewer for.
  share::RoomOptions viewing;
  viewing.is_auto_subscribe = true;
  auto viewer = connect("bob", viewing);
  ASSERT_NE(viewer, nullptr);
  EXPECT_TRUE(eventually([&] {
    const json later = published_track(*service_);
    if (later.is_null()) return false;
    for (const json& subscriber : later.value("subscribers", json::array()))
      if (subscriber.value("identity", "") == "bob" && subscriber.value("packets", 0) > 0) return true;
    return false;
  })) << service_->request(http::verb::get, "/_test/rooms").value_or("none");
  EXPECT_TRUE(eventually([&] { return feed.keyframe_requests() > 0; }))
      << "no key-frame request reached the encoder; the service's rooms: "
      << service_->request(http::verb::get, "/_test/rooms").value_or("none");
  // The first key frame may have gone before the connection was up; the one asked for arrives.
  EXPECT_TRUE(eventually([&] {
    const json later = published_track(*service_);
    return !later.is_null() && later["received"].value("keyFrames", 0) > 0;
  })) << service_->request(http::verb::get, "/_test/rooms").value_or("none");
  viewer->close();

  room->close();
  EXPECT_TRUE(eventually([&] { return !is_participant_present(*service_); }))
      << "the participant stayed after the close";
  // Closing again completes at once.
  room->close();
}

TEST_F(LiveKitRoomTest, TheTargetRateFollowsTheServersFeedback) {
  auto room = connect();
  ASSERT_NE(room, nullptr);
  auto source = publish_small_video(*room);
  ASSERT_NE(source, nullptr);
  TestPictureFeed feed(source);
  ASSERT_TRUE(eventually([&] {
    const json track = published_track(*service_);
    return !track.is_null() && track["received"].value("packets", 0) > 0;
  })) << service_->request(http::verb::get, "/_test/rooms").value_or("none");
  const auto target = [&] { return source->rate_control_state().target_bitrate_bps; };
  const auto tell = [&](const std::string& call, const json& body) {
    json with_participant = body;
    with_participant["room"] = kRoom;
    with_participant["identity"] = kIdentity;
    return service_->request(http::verb::post, call, with_participant.dump()).has_value();
  };

  // The server caps what it takes from us, then lifts the cap.
  ASSERT_TRUE(tell("/_test/incoming-cap", {{"bitsPerSecond", 300'000}}));
  EXPECT_TRUE(eventually([&] { return target() <= 300'000; })) << target();
  ASSERT_TRUE(tell("/_test/incoming-cap", {{"bitsPerSecond", 0}}));
  EXPECT_TRUE(eventually([&] { return target() == 1'000'000; }, std::chrono::seconds(60))) << target();

  // Heavy loss on the way in, reported back in receiver reports, lowers the rate; once the
  // loss is gone the rate climbs back to the publication's maximum.
  ASSERT_TRUE(tell("/_test/loss", {{"fraction", 0.3}}));
  EXPECT_TRUE(eventually([&] { return target() < 900'000; }, std::chrono::seconds(60))) << target();
  ASSERT_TRUE(tell("/_test/loss", {{"fraction", 0}}));
  EXPECT_TRUE(eventually([&] { return target() == 1'000'000; }, std::chrono::seconds(90))) << target();
  EXPECT_TRUE(source->rate_control_state().is_valid);
  room->close();
}

// The server's transport-wide feedback shows a queue building up on a narrowed path: the target
// falls under the path's rate before its queue has dropped a single packet (so neither reported
// loss nor any cap of the server's did it).
TEST_F(LiveKitRoomTest, OnANarrowedPathTheRateFallsBeforeAnyPacketIsLost) {
  auto room = connect();
  ASSERT_NE(room, nullptr);
  auto source = publish_small_video(*room);
  ASSERT_NE(source, nullptr);
  TestPictureFeed feed(source, true);
  const auto received_bytes = [&] {
    const json track = published_track(*service_);
    return track.is_null() ? 0 : track["received"].value("bytes", 0);
  };
  // The stream runs at its full rate first (on a busy machine some packets may be lost before the
  // service reads them, which the loss rule answers for a moment).
  ASSERT_TRUE(eventually([&] { return received_bytes() > 200'000; })) << service_->request(http::verb::get, "/_test/rooms").value_or("none");
  const auto target = [&] { return source->rate_control_state().target_bitrate_bps; };
  ASSERT_TRUE(eventually([&] { return target() == kMaxBitrate; })) << target();

  // What we send goes through 400 kbit/s and a router's queue of a second; the feedback comes back freely.
  std::string filters;
  for (const std::string& port : own_udp_ports())
    filters += " && tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip protocol 17 0xff match ip sport " +
               port + " 0xffff flowid 1:10";
  ASSERT_TRUE(run_command("tc qdisc add dev lo root handle 1: htb default 99 && "
                          "tc class add dev lo parent 1: classid 1:10 htb rate 400kbit ceil 400kbit && "
                          "tc qdisc add dev lo parent 1:10 handle 10: bfifo limit 50000" + filters));
  std::optional<int> drops_at_cut;
  const bool is_cut = eventually([&] {
    if (target() >= 400'000) return false;
    drops_at_cut = fault_drops();
    return true;
  }, std::chrono::seconds(20));
  run_command("tc qdisc del dev lo root");
  ASSERT_TRUE(is_cut) << "the target stayed at " << target();
  EXPECT_EQ(drops_at_cut, 0) << "the rate fell only after the queue dropped packets";
  room->close();
}

TEST_F(LiveKitRoomTest, ShareStartFailsWithTheTextOfWhatWentWrong) {
  const std::string url = service_->url();
  const std::string nobody = "ws://127.0.0.1:" + std::to_string(testing::free_loopback_port());
  const struct {
    const char* name;
    std::string url;
    std::string token;
    std::string prefix;
    // Empty: whatever the server said, as long as it says something.
    std::string cause;
  } cases[] = {
      {"unreachable address", nobody, access_token(kIdentity), share::kConnectFailedPrefix,
       "cannot connect to " + nobody.substr(5) + ": Connection refused"},
      {"token of another key", url, access_token(kIdentity) + "x", share::kConnectFailedPrefix, ""},
      {"token without publishing", url, access_token(kIdentity, false), share::kPublishVideoFailedPrefix,
       "the access token does not allow publishing"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::FakeApp app;
    app.state_data.manage(std::make_shared<share::ShareState>());
    const auto answer = start_share(app, c.url, c.token);
    ASSERT_TRUE(answer.has_value()) << "share_start did not answer";
    EXPECT_FALSE(answer->is_ok);
    const std::string text = answer->value.is_string() ? answer->value.get<std::string>() : answer->value.dump();
    ASSERT_EQ(text.rfind(c.prefix, 0), 0u) << text;
    if (c.cause.empty()) {
      EXPECT_GT(text.size(), c.prefix.size()) << text;
    } else {
      EXPECT_EQ(text.substr(c.prefix.size()), c.cause);
    }
    // Nothing of the share is left: no participant, no event.
    EXPECT_TRUE(eventually([&] { return !is_participant_present(*service_); }))
        << service_->request(http::verb::get, "/_test/rooms").value_or("none");
    EXPECT_EQ(emitted_events(app), std::vector<std::string>{});
  }
}

// A source that cannot be captured fails `share_start` before the room is joined: the service
// never sees the participant, not even for a moment.
TEST_F(LiveKitRoomTest, AMissingSourceNeverJoinsTheRoom) {
  ASSERT_EQ(capturable_screen().rfind("screen:none", 0), std::string::npos) << capturable_screen();
  testing::FakeApp app;
  app.state_data.manage(std::make_shared<share::ShareState>());
  std::atomic<bool> is_answered{false};
  std::atomic<int> sightings{0};
  std::thread watcher([&] {
    while (!is_answered) {
      if (is_participant_present(*service_)) ++sightings;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto answer = start_share(app, service_->url(), access_token(kIdentity), "window:4194303");
  is_answered = true;
  watcher.join();
  ASSERT_TRUE(answer.has_value()) << "share_start did not answer";
  EXPECT_FALSE(answer->is_ok);
  EXPECT_EQ(answer->value, std::string(share::kCaptureFailedPrefix) + "Failed to find the window to capture");
  EXPECT_EQ(sightings.load(), 0);
  EXPECT_FALSE(is_participant_present(*service_));
  EXPECT_EQ(emitted_events(app), std::vector<std::string>{});
}

TEST_F(LiveKitRoomTest, PublishesTheScreenSoundAsOpus) {
  auto room = connect();
  ASSERT_NE(room, nullptr);
  auto published = room->publish_audio(share::AudioPublication{});
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<share::NativeAudioSource>>(published))
      << std::get<std::string>(published);
  auto source = std::get<std::shared_ptr<share::NativeAudioSource>>(published);

  // A 440 Hz tone in 10 ms blocks, as the sound capture hands them over.
  std::atomic<bool> is_stopping{false};
  std::thread feed([&] {
    share::AudioBlock block;
    for (std::size_t frame = 0; !is_stopping; ) {
      for (std::size_t i = 0; i < share::kBlockFramesPerChannel; ++i, ++frame) {
        const auto value = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * static_cast<double>(frame) / 48000));
        block.samples[2 * i] = value;
        block.samples[2 * i + 1] = value;
      }
      source->capture_frame(block);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  json track;
  const bool is_flowing = eventually([&] {
    track = published_track(*service_, "screen-audio");
    return !track.is_null() && track["received"].value("packets", 0) > 0;
  });
  is_stopping = true;
  feed.join();
  ASSERT_TRUE(is_flowing) << "no sound packets arrived; the service's rooms: "
                          << service_->request(http::verb::get, "/_test/rooms").value_or("none");
  EXPECT_EQ(track.value("kind", ""), "audio");
  EXPECT_EQ(track.value("source", -1), kScreenShareAudioSource);
  EXPECT_EQ(lowercase(track.value("codec", "")), "audio/opus");
  room->close();
}

TEST_F(LiveKitRoomTest, RemovalByTheServerIsReportedThenTheEventsEnd) {
  auto room = connect();
  ASSERT_NE(room, nullptr);
  ASSERT_TRUE(eventually([&] { return is_participant_present(*service_); }));
  const json removal = {{"room", kRoom}, {"identity", kIdentity}, {"reason", "PARTICIPANT_REMOVED"}};
  ASSERT_TRUE(service_->request(http::verb::post, "/_test/remove", removal.dump()));

  const auto first = next_event(room->events(), std::chrono::seconds(10));
  EXPECT_EQ(first.result, share::RoomEventQueue::WaitResult::kConnectionChanged);
  share::RoomEventQueue::Next last = first;
  for (int i = 0; i < 5 && last.result == share::RoomEventQueue::WaitResult::kConnectionChanged; ++i)
    last = next_event(room->events(), std::chrono::seconds(10));
  EXPECT_EQ(last.result, share::RoomEventQueue::WaitResult::kEnded);
  room->close();
}

TEST_F(LiveKitRoomTest, ARefusedTokenFailsTheConnection) {
  share::RoomOptions options;
  options.join_retries = 0;
  auto connected = room::LiveKitRoom::connect(service_->url(),
                                              access_token(kIdentity) + "x", options);
  ASSERT_TRUE(std::holds_alternative<std::string>(connected));
  EXPECT_FALSE(std::get<std::string>(connected).empty());
}

// This process's thread count and resident memory at their highest, sampled every 10 ms on a
// thread of its own from the watch's start, above what they were then.
class ProcessPeaks {
 public:
  ProcessPeaks() : start_(now()), peak_(start_), sampler_([this](std::stop_token stop) { sample(stop); }) {}

  long added_threads() {
    const std::lock_guard lock(mutex_);
    return peak_.threads - start_.threads;
  }
  long added_mib() {
    const std::lock_guard lock(mutex_);
    return (peak_.resident_kib - start_.resident_kib) / 1024;
  }

 private:
  struct Usage {
    long threads = 0;
    long resident_kib = 0;
  };

  static Usage now() {
    Usage usage;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("Threads:")) usage.threads = std::stol(line.substr(8));
      if (line.starts_with("VmRSS:")) usage.resident_kib = std::stol(line.substr(6));
    }
    return usage;
  }

  void sample(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      const Usage usage = now();
      {
        const std::lock_guard lock(mutex_);
        peak_.threads = std::max(peak_.threads, usage.threads);
        peak_.resident_kib = std::max(peak_.resident_kib, usage.resident_kib);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }

  const Usage start_;
  std::mutex mutex_;
  Usage peak_;
  std::jthread sampler_;
};

// What a hostile or broken signalling server can send, as scripts of a server of ours.
namespace hostile {

using room::testing::ServerSession;
using Kind = livekit::SignalRequest::MessageCase;

void join(ServerSession& session, int ping_interval_s = 0, int ping_timeout_s = 0) {
  session.read_upgrade();
  session.accept();
  session.send(room::testing::join_response(ping_interval_s, ping_timeout_s));
}
void garbage(ServerSession& session) { session.send_raw("\x0a\x05" "ab", true); }
void huge(ServerSession& session) { session.send_raw(std::string(5 * 1024 * 1024, '\x07'), true); }
void text(ServerSession& session) { session.send_raw("{\"join\": {}}", false); }

livekit::SignalResponse description(const char* type, const std::string& sdp) {
  livekit::SignalResponse response;
  livekit::SessionDescription& wire =
      std::string(type) == "offer" ? *response.mutable_offer() : *response.mutable_answer();
  wire.set_type(type);
  wire.set_sdp(sdp);
  return response;
}

// An offer of `sections` audio sections as a server writes them, each with its codec and mid;
// without the bundle, each section is a transport of its own to set up.
std::string offer_of_sections(int sections, bool is_bundled = true) {
  std::string sdp = "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\n";
  if (is_bundled) {
    sdp += "a=group:BUNDLE";
    for (int i = 0; i < sections; ++i) sdp += " " + std::to_string(i);
    sdp += "\r\n";
  }
  for (int i = 0; i < sections; ++i) {
    sdp += "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\nc=IN IP4 0.0.0.0\r\na=mid:" + std::to_string(i) +
           "\r\na=sendonly\r\na=ice-ufrag:u\r\na=ice-pwd:pppppppppppppppppppppp\r\n"
           "a=fingerprint:sha-256 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF\r\n"
           "a=setup:actpass\r\na=rtcp-mux\r\na=rtpmap:111 opus/48000/2\r\n";
  }
  return sdp;
}

livekit::SignalResponse candidate(const std::string& line) {
  livekit::SignalResponse response;
  response.mutable_trickle()->set_candidateinit(R"({"candidate":")" + line + R"(","sdpMLineIndex":0})");
  response.mutable_trickle()->set_target(livekit::SUBSCRIBER);
  return response;
}

livekit::SignalResponse track_published(const std::string& cid, const std::string& sid) {
  livekit::SignalResponse published;
  published.mutable_track_published()->set_cid(cid);
  published.mutable_track_published()->mutable_track()->set_sid(sid);
  return published;
}

// Accepts the track the client announces, as a server does.
void accept_track(ServerSession& session) {
  const auto add_track = session.read_until(Kind::kAddTrack);
  if (!add_track) return;
  session.send(track_published(add_track->add_track().cid(), "TR_1"));
}

// An offer of `sections` small audio sections whose lines each follow `indent`: with the session's
// credentials and each section's DTLS role, the engine sets up every section as a transport of
// its own.
std::string offer_behind(const std::string& indent, int sections) {
  std::string sdp =
      "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=-\r\nt=0 0\r\na=ice-ufrag:u\r\na=ice-pwd:pppppppppppppppppppppp\r\n"
      "a=fingerprint:sha-256 00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:EE:FF:00:11:22:33:44:55:66:77:88:99:AA:BB:CC:DD:"
      "EE:FF\r\n";
  for (int i = 0; i < sections; ++i)
    sdp += indent + "m=audio 9 UDP/TLS/RTP/SAVPF 111\r\n" + indent + "a=mid:" + std::to_string(i) + "\r\n" + indent +
           "a=setup:actpass\r\n";
  return sdp;
}

struct FreeSdpMessage {
  void operator()(GstSDPMessage* message) const { gst_sdp_message_free(message); }
};

// `sdp` as GStreamer's parser, which reads descriptions for the media engine, reads it.
std::unique_ptr<GstSDPMessage, FreeSdpMessage> as_the_engine_reads(const std::string& sdp) {
  GstSDPMessage* parsed = nullptr;
  gst_sdp_message_new(&parsed);
  std::unique_ptr<GstSDPMessage, FreeSdpMessage> owned(parsed);
  gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()), static_cast<guint>(sdp.size()), parsed);
  return owned;
}

// The media sections the engine finds in `sdp`.
std::size_t sections_the_engine_reads(const std::string& sdp) {
  return gst_sdp_message_medias_len(as_the_engine_reads(sdp).get());
}

// The candidates the engine finds in `sdp`: the attributes of its sections that it names
// "candidate", each of which it hands to ICE.
std::size_t candidates_the_engine_reads(const std::string& sdp) {
  const auto parsed = as_the_engine_reads(sdp);
  std::size_t count = 0;
  for (guint at = 0; at < gst_sdp_message_medias_len(parsed.get()); ++at) {
    const GstSDPMedia* media = gst_sdp_message_get_media(parsed.get(), at);
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a)
      if (std::string_view(gst_sdp_media_get_attribute(media, a)->key) == "candidate") ++count;
  }
  return count;
}

// An offer of one section that carries `count` host candidates for loopback ports, each line
// written as `form` followed by the candidate's foundation and the rest.
std::string offer_of_candidates(const std::string& form, int count) {
  std::string sdp = offer_of_sections(1);
  for (int i = 0; i < count; ++i)
    sdp += form + std::to_string(i) + " 1 UDP 1 127.0.0.1 " + std::to_string(20000 + i) + " typ host\r\n";
  return sdp;
}

// The share's room joined through the server at `url` in one attempt, or null after a failure
// that names why.
std::shared_ptr<room::LiveKitRoom> connect_once(const std::string& url) {
  share::RoomOptions options;
  options.join_retries = 0;
  auto connected = room::LiveKitRoom::connect(url, "any-token", options);
  if (auto* error = std::get_if<std::string>(&connected)) {
    ADD_FAILURE() << *error;
    return nullptr;
  }
  return std::get<std::shared_ptr<room::LiveKitRoom>>(std::move(connected));
}

}  // namespace hostile

// A signalling server of ours that misbehaves, before the join answer or while the share's track
// is announced: `share_start` fails, in time, with the text of what the server did (never a bare
// "the room was closed"), nothing is emitted, and the process lives on. A server that never
// answers the join is given up on well before the user gives up waiting.
TEST(HostileSignallingTest, ShareStartFailsInTimeWithTheCauseAndNothingCrashes) {
  if (!is_loopback_only_network())
    GTEST_SKIP() << "makes peer connections: run inside a network namespace that holds only lo";
  using room::testing::ServerSession;
  using hostile::Kind;
  // The slowest case waits out the join's whole deadline; the others run meanwhile.
  room::testing::SignalTestServer silent([](ServerSession& session, int) {
    session.read_upgrade();
    session.accept();
    while (session.read()) {
    }
  });
  const auto silent_asked_at = std::chrono::steady_clock::now();
  auto silent_answer = std::async(std::launch::async, [&] {
    testing::FakeApp app;
    app.state_data.manage(std::make_shared<share::ShareState>());
    auto answer = start_share(app, silent.url(), "any-token");
    return std::pair{answer, std::chrono::steady_clock::now() - silent_asked_at};
  });

  std::string many_candidates;
  const struct {
    const char* name;
    std::function<void(ServerSession&)> script;
    // A join that fails names the server: the connect text, "the server at <host:port>", then this.
    std::string join_failure;
    std::string publish_failure;
  } cases[] = {
      {"garbage instead of the join",
       [](ServerSession& s) {
         s.read_upgrade();
         s.accept();
         hostile::garbage(s);
       },
       " sent a message that is not a signalling message", ""},
      {"a huge frame instead of the join",
       [](ServerSession& s) {
         s.read_upgrade();
         s.accept();
         hostile::huge(s);
       },
       " sent a message longer than 4194304 bytes", ""},
      {"an answer that is not SDP",
       [](ServerSession& s) {
         hostile::join(s);
         hostile::accept_track(s);
         if (s.read_until(Kind::kOffer)) s.send(hostile::description("answer", "this is not a session description"));
       },
       "", "the server sent an answer whose line 1 does not begin with a type letter and \"=\""},
      {"an offer that is not SDP",
       [](ServerSession& s) {
         hostile::join(s);
         s.send(hostile::description("offer", "this is not a session description"));
       },
       "", "the server sent an offer whose line 1 does not begin with a type letter and \"=\""},
      {"an answer of session lines only",
       [](ServerSession& s) {
         hostile::join(s);
         hostile::accept_track(s);
         if (s.read_until(Kind::kOffer)) s.send(hostile::description("answer", hostile::offer_of_sections(0, false)));
       },
       "", "the answer is no session description"},
      {"an offer of session lines only",
       [](ServerSession& s) {
         hostile::join(s);
         s.send(hostile::description("offer", hostile::offer_of_sections(0, false)));
       },
       "", "the server's offer: the offer is no session description"},
      {"garbage while the track is announced",
       [](ServerSession& s) {
         hostile::join(s);
         if (s.read_until(Kind::kAddTrack)) hostile::garbage(s);
       },
       "", "the server sent a message that is not a signalling message"},
      {"a 5 MB frame while the track is announced",
       [](ServerSession& s) {
         hostile::join(s);
         if (s.read_until(Kind::kAddTrack)) hostile::huge(s);
       },
       "", "the server sent a message longer than 4194304 bytes"},
      {"a text frame while the track is announced",
       [](ServerSession& s) {
         hostile::join(s);
         if (s.read_until(Kind::kAddTrack)) hostile::text(s);
       },
       "", "the server sent text, not a signalling message"},
      {"silence past the ping time-out while the track is announced",
       [](ServerSession& s) {
         hostile::join(s, 1, 2);
         s.read_until(Kind::kAddTrack);
       },
       "", "the server has not answered for 2 s"},
      {"an offer of 5000 media sections",
       [](ServerSession& s) {
         hostile::join(s);
         s.send(hostile::description("offer", hostile::offer_of_sections(5000)));
       },
       "", "the server sent an offer of " + std::to_string(hostile::offer_of_sections(5000).size()) +
               " bytes, more than the 262144 this client takes"},
      {"an offer of 500 media sections",
       [](ServerSession& s) {
         hostile::join(s);
         s.send(hostile::description("offer", hostile::offer_of_sections(500)));
       },
       "", "the server sent an offer of 500 media sections, more than the 64 this client takes"},
      {"an ICE candidate of 1 MB",
       [](ServerSession& s) {
         hostile::join(s);
         s.send(hostile::candidate(std::string(1'000'000, '1')));
       },
       "", "the server sent an ICE candidate of 1000034 bytes, more than the 2048 this client takes"},
      {"300 ICE candidates for one connection",
       [](ServerSession& s) {
         hostile::join(s);
         for (int i = 0; i < 300; ++i)
           s.send(hostile::candidate("candidate:" + std::to_string(i) + " 1 UDP 2122252543 127.0.0.1 " +
                                     std::to_string(40000 + i) + " typ host"));
       },
       "", "the server sent more than 256 ICE candidates for one connection"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    room::testing::SignalTestServer server([&](ServerSession& session, int) {
      c.script(session);
      while (session.read()) {
      }
    });
    testing::FakeApp app;
    app.state_data.manage(std::make_shared<share::ShareState>());
    const auto asked_at = std::chrono::steady_clock::now();
    const auto answer = start_share(app, server.url(), "any-token");
    ASSERT_TRUE(answer.has_value()) << "share_start did not answer";
    EXPECT_LT(std::chrono::steady_clock::now() - asked_at, std::chrono::seconds(10));
    EXPECT_FALSE(answer->is_ok);
    const std::string where = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(answer->value, c.join_failure.empty()
                                 ? share::kPublishVideoFailedPrefix + c.publish_failure
                                 : share::kConnectFailedPrefix + ("the server at " + where + c.join_failure));
    EXPECT_EQ(emitted_events(app), std::vector<std::string>{});
  }

  const auto [answer, took] = silent_answer.get();
  ASSERT_TRUE(answer.has_value()) << "share_start did not answer";
  EXPECT_EQ(answer->value, share::kConnectFailedPrefix + ("the server at 127.0.0.1:" + std::to_string(silent.port()) +
                                                          " did not answer the join within 12000 ms (2 attempts)"));
  EXPECT_LT(took, std::chrono::seconds(15));
}

// Once joined, a room whose server turns hostile reports a change of its connection, with what
// the server did as its cause, and then the end of its events: what ends a running share, with
// one share-ended that tells the user why.
TEST(HostileSignallingTest, AJoinedRoomEndsItsEventsOnBadInputWithItsCause) {
  if (!is_loopback_only_network())
    GTEST_SKIP() << "makes peer connections: run inside a network namespace that holds only lo";
  using room::testing::ServerSession;
  const struct {
    const char* name;
    std::function<void(ServerSession&)> act;
    std::string cause;
    // The server asks for pings every second and ends the connection after two silent ones.
    bool is_pinged = false;
  } inputs[] = {
      {"garbage", hostile::garbage, "the server sent a message that is not a signalling message"},
      {"a 5 MB frame", hostile::huge, "the server sent a message longer than 4194304 bytes"},
      {"a frame of random bytes", [](ServerSession& s) { s.send_raw(std::string(1000, '\xff'), true); },
       "the server sent a message that is not a signalling message"},
      {"a text frame", hostile::text, "the server sent text, not a signalling message"},
      {"an offer of 65 media sections",
       [](ServerSession& s) { s.send(hostile::description("offer", hostile::offer_of_sections(65))); },
       "the server sent an offer of 65 media sections, more than the 64 this client takes"},
      {"silence past the ping time-out", [](ServerSession&) {}, "the server has not answered for 2 s", true},
  };
  for (const auto& [name, act, cause, is_pinged] : inputs) {
    SCOPED_TRACE(name);
    std::promise<void> go;
    std::shared_future<void> may_go = go.get_future().share();
    room::testing::SignalTestServer server([&](ServerSession& session, int) {
      if (is_pinged) {
        hostile::join(session, 1, 2);
      } else {
        hostile::join(session);
      }
      may_go.wait();
      act(session);
      while (session.read()) {
      }
    });
    const auto room = hostile::connect_once(server.url());
    ASSERT_NE(room, nullptr);
    go.set_value();
    const auto first = next_event(room->events(), std::chrono::seconds(20));
    EXPECT_EQ(first.result, share::RoomEventQueue::WaitResult::kConnectionChanged);
    EXPECT_EQ(first.cause, cause);
    EXPECT_EQ(next_event(room->events(), std::chrono::seconds(20)).result,
              share::RoomEventQueue::WaitResult::kEnded);
    room->close();
  }
}

// Offers whose section lines sit behind white space, which the media engine's parser skips
// before a line's type letter: no line begins with "m=", yet the engine would set up every one of
// the 1500 sections, with threads of their own. share_start fails at once with the refusal, and the
// process's threads and memory stay near where they were.
TEST(HostileSignallingTest, AnOfferWithSectionsBehindWhiteSpaceFailsTheShareAtOnce) {
  if (!is_loopback_only_network())
    GTEST_SKIP() << "makes peer connections: run inside a network namespace that holds only lo";
  using room::testing::ServerSession;
  const struct {
    const char* name;
    std::string indent;
  } forms[] = {
      {"a blank", " "}, {"a tab", "\t"}, {"a CR after the line's LF", "\r"}, {"a form feed", "\f"}, {"a blank line", "\r\n"},
  };
  // The share's source is made before any time is taken.
  const std::string source = capturable_screen();
  for (const auto& [name, indent] : forms) {
    SCOPED_TRACE(name);
    const std::string sdp = hostile::offer_behind(indent, 1500);
    ASSERT_EQ(hostile::sections_the_engine_reads(sdp), 1500u);
    ASSERT_LT(sdp.size(), room::DescriptionLimits{}.max_bytes);
    room::testing::SignalTestServer server([&](ServerSession& session, int) {
      hostile::join(session);
      session.send(hostile::description("offer", sdp));
      while (session.read()) {
      }
    });
    testing::FakeApp app;
    app.state_data.manage(std::make_shared<share::ShareState>());
    ProcessPeaks peaks;
    const auto asked_at = std::chrono::steady_clock::now();
    const auto answer = start_share(app, server.url(), "any-token", source);
    ASSERT_TRUE(answer.has_value()) << "share_start did not answer";
    EXPECT_LT(std::chrono::steady_clock::now() - asked_at, std::chrono::seconds(5));
    EXPECT_EQ(answer->value, share::kPublishVideoFailedPrefix +
                                 std::string("the server sent an offer whose line 8 does not begin with a type letter "
                                             "and \"=\""));
    // Each section the engine sets up costs two threads and more; the share needs a few dozen.
    EXPECT_LT(peaks.added_threads(), 500);
    EXPECT_LT(peaks.added_mib(), 300);
    EXPECT_EQ(emitted_events(app), std::vector<std::string>{});
  }
}

// Candidate lines written in the forms a server may choose, each counted as GStreamer's parser
// counts it: "a=" followed by white space before the name is a candidate to the engine, as
// plain "a=candidate:" is; a name with anything else around it is not. A description is refused
// for its candidates exactly when the engine would take more than this client allows.
TEST(DescriptionLimitsTest, CandidatesAreCountedByTheNameTheEngineReads) {
  const struct {
    const char* name;
    std::string form;
    bool is_candidate;
  } forms[] = {
      {"plain", "a=candidate:", true},
      {"a blank before the name", "a= candidate:", true},
      {"a tab before the name", "a=\tcandidate:", true},
      {"a form feed before the name", "a=\fcandidate:", true},
      {"blanks, tabs and form feeds before the name", "a= \t\f \tcandidate:", true},
      {"a name without its value", "a=candidate\r\na=x:", true},
      {"a blank after the name", "a=candidate :", false},
      {"a vertical tab before the name", "a=\vcandidate:", false},
      {"the name in capitals", "a=CANDIDATE:", false},
      {"a CR before the name", "a=\rcandidate:", false},
      {"a NUL before the name", std::string("a=\0candidate:", 14), false},
      {"a longer name", "a=candidates:", false},
  };
  const room::DescriptionLimits limits;
  for (const auto& [name, form, is_candidate] : forms) {
    SCOPED_TRACE(name);
    for (const int count : {256, 257, 4000}) {
      const std::string sdp = hostile::offer_of_candidates(form, count);
      ASSERT_LT(sdp.size(), limits.max_bytes);
      const std::size_t read = hostile::candidates_the_engine_reads(sdp);
      ASSERT_EQ(read, is_candidate ? std::size_t(count) : 0u) << "the engine reads the form otherwise";
      const auto refusal = room::refused_description({"offer", sdp}, limits);
      if (read > limits.max_candidates) {
        EXPECT_EQ(refusal, "an offer of " + std::to_string(count) + " ICE candidates, more than the 256 this client takes");
      } else {
        EXPECT_EQ(refusal, std::nullopt);
      }
    }
  }
}

// An offer of 4000 candidates whose lines put white space between "a=" and the name, which the
// engine's parser skips: each is a connectivity check towards an address the server chose, yet
// none begins with "a=candidate:". share_start fails at once, naming the candidates.
TEST(HostileSignallingTest, AnOfferWithCandidatesBehindWhiteSpaceFailsTheShareAtOnce) {
  if (!is_loopback_only_network())
    GTEST_SKIP() << "makes peer connections: run inside a network namespace that holds only lo";
  using room::testing::ServerSession;
  const std::string source = capturable_screen();
  for (const std::string form : {"a= candidate:", "a=\tcandidate:", "a=\fcandidate:"}) {
    SCOPED_TRACE(::testing::PrintToString(form));
    const std::string sdp = hostile::offer_of_candidates(form, 4000);
    ASSERT_EQ(hostile::candidates_the_engine_reads(sdp), 4000u);
    room::testing::SignalTestServer server([&](ServerSession& session, int) {
      hostile::join(session);
      session.send(hostile::description("offer", sdp));
      while (session.read()) {
      }
    });
    testing::FakeApp app;
    app.state_data.manage(std::make_shared<share::ShareState>());
    const auto asked_at = std::chrono::steady_clock::now();
    const auto answer = start_share(app, server.url(), "any-token", source);
    ASSERT_TRUE(answer.has_value()) << "share_start did not answer";
    EXPECT_LT(std::chrono::steady_clock::now() - asked_at, std::chrono::seconds(5));
    EXPECT_FALSE(answer->is_ok);
    EXPECT_EQ(answer->value, share::kPublishVideoFailedPrefix +
                                 std::string("the server sent an offer of 4000 ICE candidates, more than the 256 "
                                             "this client takes"));
    EXPECT_EQ(emitted_events(app), std::vector<std::string>{});
  }
}

// While the share's track is announced, the server answers 500 times for tracks this client
// never asked for, each under a client track id of 1 MB, and repeats its answer for ours 100
// times with a track id of 1 MB: none of it is kept. The share's own track is still accepted and
// offered, and the process's memory stays near where it was.
TEST(HostileSignallingTest, AnswersForTracksThisClientDidNotPublishAreNotKept) {
  if (!is_loopback_only_network())
    GTEST_SKIP() << "makes peer connections: run inside a network namespace that holds only lo";
  using room::testing::ServerSession;
  using hostile::Kind;
  constexpr std::size_t kMiB = 1024 * 1024;
  std::promise<void> offered;
  room::testing::SignalTestServer server([&](ServerSession& session, int) {
    hostile::join(session);
    const auto add_track = session.read_until(Kind::kAddTrack);
    if (!add_track) return;
    const std::string& ours = add_track->add_track().cid();
    for (int i = 0; i < 500; ++i) {
      std::string invented = "TR_" + std::to_string(i) + "_";
      invented.resize(kMiB, 'x');
      session.send(hostile::track_published(invented, "TR_" + std::to_string(i)));
    }
    session.send(hostile::track_published(ours, "TR_ours"));
    for (int i = 0; i < 100; ++i) session.send(hostile::track_published(ours, std::string(kMiB, 's')));
    if (session.read_until(Kind::kOffer)) offered.set_value();
    while (session.read()) {
    }
  });
  const auto room = hostile::connect_once(server.url());
  ASSERT_NE(room, nullptr);

  share::VideoPublication publication;
  publication.width = 320;
  publication.height = 240;
  publication.max_bitrate_bps = 1'000'000;
  ProcessPeaks peaks;
  auto publishing = std::async(std::launch::async, [&] { return room->publish_video(publication); });
  // The answers arrive in order: once our offer is out, every one of them has been taken.
  EXPECT_EQ(offered.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready)
      << "the share's own track was never offered";
  // Kept, the answers would hold about 1000 MiB.
  EXPECT_LT(peaks.added_mib(), 200);
  EXPECT_LT(peaks.added_threads(), 500);
  room->close();
  EXPECT_TRUE(std::holds_alternative<std::string>(publishing.get()));
}

// The share's UDP path dies while its signalling lives (the packets are dropped in this test's
// network namespace): the room reports it, the share ends with one share-ended that says why,
// and the participant leaves the service's room.
TEST_F(LiveKitRoomTest, AShareWhoseMediaPathDiesEndsOnceAndLeavesTheRoom) {
  testing::FakeApp app;
  share::ShareState state;
  std::mutex mutex;
  std::vector<std::optional<std::string>> ended;
  std::optional<std::chrono::steady_clock::time_point> ended_at;
  share::ShareParts parts;
  parts.rooms = std::make_shared<room::LiveKitRoomConnector>();
  auto capture = std::make_shared<PaintingCapture>();
  parts.capture = capture;
  parts.encoder_candidates = libx264_candidates;
  parts.emit_share_ended = [&](std::optional<std::string> broke_off) {
    const std::lock_guard lock(mutex);
    ended.push_back(std::move(broke_off));
    ended_at = std::chrono::steady_clock::now();
  };
  const share::StartArgs args{service_->url(), access_token(kIdentity), "screen:0", 30, 1'000'000, false};
  auto started = boost::asio::co_spawn(app.runtime().executor(),
                                       share::share_start(app.runtime(), state, args, std::move(parts)),
                                       boost::asio::use_future);
  ASSERT_EQ(started.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const std::optional<std::string> failure = started.get();
  ASSERT_EQ(failure, std::nullopt) << *failure;
  ASSERT_TRUE(eventually([&] {
    const json track = published_track(*service_);
    return !track.is_null() && track["received"].value("packets", 0) > 30;
  })) << service_->request(http::verb::get, "/_test/rooms").value_or("none");

  // Every UDP packet on lo goes to a class that drops it; the signalling's TCP passes.
  ASSERT_TRUE(run_command("tc qdisc add dev lo root handle 1: htb default 99 && "
                          "tc class add dev lo parent 1: classid 1:10 htb rate 1gbit && "
                          "tc filter add dev lo parent 1: protocol ip prio 1 u32 match ip protocol 17 0xff flowid 1:10 && "
                          "tc qdisc add dev lo parent 1:10 handle 10: blackhole"));
  const auto cut_at = std::chrono::steady_clock::now();
  const bool has_ended = eventually([&] {
    const std::lock_guard lock(mutex);
    return !ended.empty();
  }, std::chrono::seconds(30));
  const bool has_left = eventually([&] { return !is_participant_present(*service_); }, std::chrono::seconds(30));
  // A second announcement would follow the first closely.
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  run_command("tc qdisc del dev lo root");
  // Whatever happened, the share stops here, so that its capture and encoder end with the test.
  boost::asio::co_spawn(app.runtime().executor(), share::stop_active_share(app.runtime(), state),
                        boost::asio::use_future)
      .wait_for(std::chrono::seconds(10));

  ASSERT_TRUE(has_ended) << "the share went on without its media path";
  const std::lock_guard lock(mutex);
  EXPECT_LT(*ended_at - cut_at, std::chrono::seconds(20));
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].value_or("nothing"),
            std::string(share::kShareBrokeOffPrefix) +
                "the media server has reported nothing back for 6 s while we sent: the media path is lost");
  EXPECT_TRUE(has_left) << service_->request(http::verb::get, "/_test/rooms").value_or("none");
}

// Every wait on the media engine is bounded, and the room's close never waits for the engine: an
// offer that keeps webrtcbin busy past the bound ends the room with that cause, the close returns
// at once, and the engine is let go on the room's own thread once it is done.
TEST(RoomMediaTest, AnOfferTheEngineCannotTakeInTimeEndsTheRoomAndTheCloseDoesNotWaitForIt) {
  if (!is_loopback_only_network())
    GTEST_SKIP() << "makes peer connections: run inside a network namespace that holds only lo";
  using room::testing::ServerSession;
  room::testing::SignalTestServer server([](ServerSession& session, int) {
    hostile::join(session);
    while (session.read()) {
    }
  });
  auto joined = room::SignalConnection::join(server.url(), "any-token", {}, {});
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<room::SignalConnection>>(joined)) << std::get<std::string>(joined);
  std::shared_ptr<room::SignalConnection> signal = std::get<std::unique_ptr<room::SignalConnection>>(std::move(joined));
  auto made = room::RoomMedia::create({}, true, std::chrono::milliseconds(300));
  ASSERT_TRUE(std::holds_alternative<std::shared_ptr<room::RoomMedia>>(made)) << std::get<std::string>(made);
  auto media = std::get<std::shared_ptr<room::RoomMedia>>(std::move(made));
  const std::weak_ptr<room::RoomMedia> released = media;
  media->start(signal);

  // Within the size a server may send, but each section a transport of its own: seconds of work.
  media->on_offer({"offer", hostile::offer_of_sections(800, false)});
  const auto change = next_event(media->events(), std::chrono::seconds(20));
  EXPECT_EQ(change.result, share::RoomEventQueue::WaitResult::kConnectionChanged);
  EXPECT_EQ(change.cause,
            "the server's offer: setting the remote description got no answer from the media engine within 300 ms");

  const auto closing_at = std::chrono::steady_clock::now();
  media->close();
  signal->close();
  EXPECT_LT(std::chrono::steady_clock::now() - closing_at, std::chrono::seconds(1)) << "the close waited for the engine";
  media.reset();
  EXPECT_TRUE(eventually([&] { return released.expired(); }, std::chrono::seconds(90)))
      << "the room's thread never let the engine go";
}

}  // namespace
}  // namespace velmora
