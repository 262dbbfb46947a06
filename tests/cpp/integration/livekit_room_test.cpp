#include "room/livekit_room.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/beast/http/verb.hpp>
#include <atomic>
#include <chrono>
#include <cctype>
#include <cmath>
#include <functional>
#include <future>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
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
  explicit TestPictureFeed(std::shared_ptr<share::NativeVideoSource> source)
      : source_(std::move(source)), thread_([this] { run(); }) {}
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
    const share::EncoderConfig config{kWidth, kHeight, 300, 1'000'000};
    std::unique_ptr<share::H264Encoder> encoder;
    for (auto& candidate : platform::h264_encoder_candidates())
      if (candidate.name == "libx264") encoder = candidate.open(config);
    if (!encoder) return;
    is_encoding_ = true;
    share::Nv12Frame frame{std::vector<std::uint8_t>(kWidth * kHeight * 3 / 2, 128), kWidth, kHeight, 0};
    for (std::uint32_t index = 0; !is_stopping_; ++index) {
      std::fill_n(frame.data.begin(), kWidth * kHeight, static_cast<std::uint8_t>(index * 4));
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
  std::atomic<bool> is_stopping_{false};
  std::atomic<bool> is_encoding_{false};
  std::atomic<int> keyframe_requests_{0};
  std::thread thread_;
};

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
  EXPECT_EQ(first.result, share::RoomEventQueue::WaitResult::kEvent);
  EXPECT_EQ(first.kind, share::RoomEventKind::kConnectionStateChanged);
  share::RoomEventQueue::Next last = first;
  for (int i = 0; i < 5 && last.result == share::RoomEventQueue::WaitResult::kEvent; ++i)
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

// A signalling server of ours that misbehaves: `share_start` fails with its text, nothing is
// emitted, and the process lives on.
TEST(HostileSignallingTest, ShareStartFailsWithItsTextAndNothingCrashes) {
  if (!is_loopback_only_network())
    GTEST_SKIP() << "makes peer connections: run inside a network namespace that holds only lo";
  using room::testing::ServerSession;
  using Kind = livekit::SignalRequest::MessageCase;
  const auto join = [](ServerSession& session) {
    session.read_upgrade();
    session.accept();
    session.send(room::testing::join_response());
  };
  const auto garbage = [](ServerSession& session) { session.send_raw("\x0a\x05" "ab", true); };
  const auto huge = [](ServerSession& session) { session.send_raw(std::string(5 * 1024 * 1024, '\x07'), true); };
  const auto not_sdp = [](const char* type) {
    livekit::SignalResponse response;
    livekit::SessionDescription& description =
        std::string(type) == "offer" ? *response.mutable_offer() : *response.mutable_answer();
    description.set_type(type);
    description.set_sdp("this is not a session description");
    return response;
  };
  // Accepts the track the client announces, as a server does.
  const auto accept_track = [](ServerSession& session) {
    const auto add_track = session.read_until(Kind::kAddTrack);
    if (!add_track) return;
    livekit::SignalResponse published;
    published.mutable_track_published()->set_cid(add_track->add_track().cid());
    published.mutable_track_published()->mutable_track()->set_sid("TR_1");
    session.send(published);
  };
  const struct {
    const char* name;
    std::function<void(ServerSession&)> script;
    // A join that fails names the server: the connect text, "the server at <host:port>", then this.
    std::string join_failure;
    std::string publish_failure;
  } cases[] = {
      {"garbage instead of the join",
       [&](ServerSession& s) {
         s.read_upgrade();
         s.accept();
         garbage(s);
       },
       " sent a message that is not a signalling message", ""},
      {"a huge frame instead of the join",
       [&](ServerSession& s) {
         s.read_upgrade();
         s.accept();
         huge(s);
       },
       " sent a message longer than 4194304 bytes", ""},
      {"an answer that is not SDP",
       [&](ServerSession& s) {
         join(s);
         accept_track(s);
         if (s.read_until(Kind::kOffer)) s.send(not_sdp("answer"));
       },
       "", "the answer is no session description"},
      {"an offer that is not SDP, then garbage",
       [&](ServerSession& s) {
         join(s);
         s.send(not_sdp("offer"));
         if (s.read_until(Kind::kAddTrack)) garbage(s);
       },
       "", "the room was closed"},
      {"a huge frame while the track is announced",
       [&](ServerSession& s) {
         join(s);
         if (s.read_until(Kind::kAddTrack)) huge(s);
       },
       "", "the room was closed"},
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
    const auto answer = start_share(app, server.url(), "any-token");
    ASSERT_TRUE(answer.has_value()) << "share_start did not answer";
    EXPECT_FALSE(answer->is_ok);
    const std::string where = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(answer->value, c.join_failure.empty()
                                 ? share::kPublishVideoFailedPrefix + c.publish_failure
                                 : share::kConnectFailedPrefix + ("the server at " + where + c.join_failure));
    EXPECT_EQ(emitted_events(app), std::vector<std::string>{});
  }
}

// Once joined, a room whose server turns hostile reports a change of its connection and then
// the end of its events: what ends a running share, with one share-ended.
TEST(HostileSignallingTest, AJoinedRoomEndsItsEventsOnBadInput) {
  if (!is_loopback_only_network())
    GTEST_SKIP() << "makes peer connections: run inside a network namespace that holds only lo";
  using room::testing::ServerSession;
  const std::pair<const char*, std::string> inputs[] = {
      {"garbage", std::string("\x0a\x05" "ab")},
      {"a huge frame", std::string(5 * 1024 * 1024, '\x07')},
      {"a frame of random bytes", std::string(1000, '\xff')},
  };
  for (const auto& [name, bytes] : inputs) {
    SCOPED_TRACE(name);
    std::promise<void> go;
    std::shared_future<void> may_go = go.get_future().share();
    room::testing::SignalTestServer server([&](ServerSession& session, int) {
      session.read_upgrade();
      session.accept();
      session.send(room::testing::join_response());
      livekit::SignalResponse offer;
      offer.mutable_offer()->set_type("offer");
      offer.mutable_offer()->set_sdp("v=0 but nothing more");
      session.send(offer);
      may_go.wait();
      session.send_raw(bytes, true);
      while (session.read()) {
      }
    });
    share::RoomOptions options;
    options.join_retries = 0;
    auto connected = room::LiveKitRoom::connect(server.url(), "any-token", options);
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<room::LiveKitRoom>>(connected))
        << std::get<std::string>(connected);
    auto room = std::get<std::shared_ptr<room::LiveKitRoom>>(std::move(connected));
    go.set_value();
    const auto first = next_event(room->events(), std::chrono::seconds(20));
    EXPECT_EQ(first.result, share::RoomEventQueue::WaitResult::kEvent);
    EXPECT_EQ(first.kind, share::RoomEventKind::kConnectionStateChanged);
    EXPECT_EQ(next_event(room->events(), std::chrono::seconds(20)).result,
              share::RoomEventQueue::WaitResult::kEnded);
    room->close();
  }
}

}  // namespace
}  // namespace velmora
