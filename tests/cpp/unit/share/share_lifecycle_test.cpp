// One share from `share_start` to `share-ended`, over a media room, capture and threads that
// the test stands in for: the order of the steps, every failure's text and what it leaves
// behind, and every way a running share ends.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "share/lifecycle/share_lifecycle.h"

namespace velmora::share {
namespace {

using namespace std::chrono_literals;

// What happened, in order, across the fakes.
class Log {
 public:
  // Locked because fakes add entries from runtime and worker threads while the test reads.
  void add(std::string entry) {
    const std::lock_guard lock(mutex_);
    entries_.push_back(std::move(entry));
  }
  // Returns a copy taken under the lock, so callers can search it while other threads keep adding.
  std::vector<std::string> entries() {
    const std::lock_guard lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
};

// Never asks for key frames, reports a default rate state and drops every pushed unit.
class NullVideoSource final : public NativeVideoSource {
 public:
  bool take_keyframe_request() override { return false; }
  RateControlState rate_control_state() override { return {}; }
  void push_encoded_frame(std::uint32_t, std::uint32_t, const EncodedFrameInfo&, std::span<const std::uint8_t>) override {}
};

class NullAudioSource final : public NativeAudioSource {
 public:
  void capture_frame(const AudioBlock&) override {}
};

class FakeRoom final : public MediaRoom {
 public:
  FakeRoom(std::string name, Log& log) : name_(std::move(name)), log_(log) {}

  std::variant<std::shared_ptr<NativeVideoSource>, std::string> publish_video(const VideoPublication& p) override {
    // Recorded before the error check, so tests can read the options of a refused publication too.
    video = p;
    log_.add(name_ + " publish video");
    if (video_error) return *video_error;
    return std::make_shared<NullVideoSource>();
  }
  std::variant<std::shared_ptr<NativeAudioSource>, std::string> publish_audio(const AudioPublication& p) override {
    audio = p;
    log_.add(name_ + " publish audio");
    if (audio_error) return *audio_error;
    return std::make_shared<NullAudioSource>();
  }
  // As a real room does, closing is reported as a change of the connection's state.
  void close() override {
    log_.add(name_ + " close");
    ++closes;
    // Each close also queues a connection change with empty text on this room's own event queue,
    // so the share's watcher sees it.
    queue_.push_connection_change("");
  }
  RoomEventQueue& events() override { return queue_; }

  std::optional<std::string> video_error;
  std::optional<std::string> audio_error;
  VideoPublication video;
  std::optional<AudioPublication> audio;
  // Atomic because close can run on the watcher's thread while the test reads.
  std::atomic<int> closes{0};

 private:
  std::string name_;
  Log& log_;
  RoomEventQueue queue_;
};

class FakeConnector final : public MediaRoomConnector {
 public:
  explicit FakeConnector(Log& log) : log_(log) {}
  std::variant<std::shared_ptr<MediaRoom>, std::string> connect(const std::string& url, const std::string& token,
                                                                const RoomOptions& room_options) override {
    // Logged before the error check, so a refused connect still shows in the order of steps.
    log_.add("connect " + url + " " + token);
    options = room_options;
    // A set `error` returns before any room is made, so `rooms` stays empty.
    if (error) return *error;
    rooms.push_back(std::make_shared<FakeRoom>("room" + std::to_string(rooms.size() + 1), log_));
    // The `next_*` errors apply to every new room until the test resets them.
    if (next_video_error) rooms.back()->video_error = next_video_error;
    if (next_audio_error) rooms.back()->audio_error = next_audio_error;
    return rooms.back();
  }
  std::optional<std::string> error;
  std::optional<std::string> next_video_error;
  std::optional<std::string> next_audio_error;
  RoomOptions options;
  std::vector<std::shared_ptr<FakeRoom>> rooms;

 private:
  Log& log_;
};

// A capture that starts or fails as told; a started one holds its handler until the test ends.
class FakeCapture final : public CaptureBackend {
 public:
  explicit FakeCapture(Log& log) : log_(log) {}
  std::optional<std::string> check(const CaptureSettings& settings) override {
    // Every check's settings are kept; `check_error` being nullopt lets the check pass.
    checked.push_back(settings);
    log_.add("check");
    return check_error;
  }
  std::optional<std::string> start(const CaptureSettings& settings,
                                   std::unique_ptr<CaptureEvents> handler) override {
    // The border is recorded before any failure, so `borders` lists every attempt; its size
    // numbers the attempt in the failure text, e.g. "cannot read window 2" for the second.
    borders.push_back(settings.border);
    log_.add("capture");
    if (failures_left > 0) {
      --failures_left;
      return "cannot read window " + std::to_string(borders.size());
    }
    // Kept so the test can feed frames into a started capture and see whether it was told to stop.
    handlers.push_back(std::move(handler));
    return std::nullopt;
  }
  bool offers_border_choice() const override { return has_border_choice; }
  int failures_left = 0;
  bool has_border_choice = true;
  std::optional<std::string> check_error;
  std::vector<CaptureSettings> checked;
  std::vector<CaptureBorder> borders;
  std::vector<std::unique_ptr<CaptureEvents>> handlers;

 private:
  Log& log_;
};

// A captured picture of any size whose pixels are one grey row read again for every row, so that
// a huge one costs a row of memory.
class WideFrame final : public CapturedFrame {
 public:
  // One BGRA row of `width × 4` bytes, all 0x80.
  WideFrame(std::uint32_t width, std::uint32_t height) : width_(width), height_(height), row_(std::size_t{width} * 4, 0x80) {}
  std::uint32_t width() const override { return width_; }
  std::uint32_t height() const override { return height_; }
  // The error text is never set, since this read never fails.
  std::optional<BgraPixels> read(std::string&) override { return BgraPixels{row_.data(), 0}; }

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  std::vector<std::uint8_t> row_;
};

class ShareLifecycleTest : public ::testing::Test {
 protected:
  // Every share that started ends before the runtime goes: its watcher's close runs on a thread
  // of its own that reports back to the runtime.
  void TearDown() override {
    // Each successful start must report one `share-ended` before the fixture goes; the 20 ms sleep
    // gives late reports time before `runtime_` is destroyed.
    stop();
    wait_for_ended(started_);
    std::this_thread::sleep_for(20ms);
  }

  // Built fresh for every start, with every hook pointing back into the fixture.
  ShareParts parts() {
    ShareParts p;
    p.rooms = connector_;
    p.capture = capture_;
    // No encoder candidates, because the encoder hook below never runs a loop.
    p.encoder_candidates = [] { return std::vector<EncoderCandidate>{}; };
    p.open_sound = [](const AudioTarget&) -> std::variant<std::unique_ptr<LoopbackCapture>, std::string> {
      return std::string("not here");
    };
    p.window_process_id = [](std::uint32_t window) -> std::optional<std::uint32_t> {
      // Only window 77 has a known process, 1234; every other window has none.
      if (window == 77) return 1234;
      return std::nullopt;
    };
    p.own_process_id = 4242;
    p.emit_share_ended = [this](std::optional<std::string> broke_off) {
      // Called from the share's own threads, so `ended_` is atomic.
      log_.add(broke_off ? "share-ended: " + *broke_off : "share-ended");
      ++ended_;
    };
    p.start_encoder = [this](ShareEncoderArgs args) -> std::optional<std::string> {
      log_.add("encoder");
      encoder_fps_ = args.fps;
      encoder_bitrate_ = args.bitrate_bps;
      // No thread is started: the receiver is kept so tests can read what the capture handler
      // sends, and `encoder_error_` becomes the start's failure.
      encoder_frames_ = std::move(args.frames);
      return encoder_error_;
    };
    p.tell_user = [this](const std::string& text) {
      log_.add("notice " + text);
      const std::lock_guard lock(notices_mutex_);
      notices_.push_back(text);
    };
    p.start_sound = [this](LoopbackCaptureOpener, AudioTarget target, std::shared_ptr<const ShareStopFlag>,
                           std::shared_ptr<NativeAudioSource>, UserNotice tell_user) -> std::optional<std::string> {
      // The sound hook must be handed a non-empty notice callback.
      EXPECT_TRUE(tell_user);
      log_.add("sound");
      // The target is recorded even when `sound_error_` makes the start fail.
      sound_target_ = target;
      return sound_error_;
    };
    return p;
  }

  static StartArgs args(std::string source = "window:77", bool audio = false) {
    // Fields in order: URL, token, source, 30 fps, 6'000'000 bps and whether sound is shared.
    return StartArgs{"ws://media.test", "token-1", std::move(source), 30, 6000000, audio};
  }

  std::optional<std::string> start(StartArgs a) {
    std::promise<std::optional<std::string>> answer;
    auto future = answer.get_future();
    // The coroutine lambda captures nothing and takes its state as parameters, so the state lives
    // in the coroutine frame; captures would dangle once the temporary lambda is gone.
    runtime_.spawn([](runtime::Runtime& rt, ShareState& st, StartArgs sa, ShareParts sp,
                      std::promise<std::optional<std::string>> out) -> boost::asio::awaitable<void> {
      out.set_value(co_await share_start(rt, st, std::move(sa), std::move(sp)));
    }(runtime_, state_, std::move(a), parts(), std::move(answer)));
    EXPECT_EQ(future.wait_for(10s), std::future_status::ready);
    auto answer_text = future.get();
    // Only a nullopt answer counts as a started share, which `TearDown` waits to see end.
    if (!answer_text) ++started_;
    return answer_text;
  }

  void stop() {
    std::promise<void> done;
    auto future = done.get_future();
    runtime_.spawn([](runtime::Runtime& rt, ShareState& st, std::promise<void> out) -> boost::asio::awaitable<void> {
      co_await stop_active_share(rt, st);
      out.set_value();
    }(runtime_, state_, std::move(done)));
    ASSERT_EQ(future.wait_for(10s), std::future_status::ready);
  }

  std::shared_ptr<ShareSession> stored() {
    // Reads the stored session through the state's accessor; null when no share is stored.
    return state_.with([](auto& session) { return session; });
  }

  // Waits until `share-ended` has been emitted `count` times (or a few seconds passed).
  void wait_for_ended(int count) {
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    while (ended_ < count && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(ended_.load(), count);
  }

  Log log_;
  runtime::Runtime runtime_{runtime::RuntimeOptions{2, 2}};
  ShareState state_;
  // The same connector and capture serve every start in a test, so rooms and attempts accumulate.
  std::shared_ptr<FakeConnector> connector_ = std::make_shared<FakeConnector>(log_);
  std::shared_ptr<FakeCapture> capture_ = std::make_shared<FakeCapture>(log_);
  std::optional<std::string> encoder_error_;
  std::optional<std::string> sound_error_;
  std::optional<AudioTarget> sound_target_;
  std::uint32_t encoder_fps_ = 0;
  std::uint32_t encoder_bitrate_ = 0;
  // Replaced by each start's encoder hook; reading it afterwards sees only the latest share's
  // queue.
  FrameReceiver encoder_frames_;
  std::atomic<int> ended_{0};
  // Touched only on the test thread, so it needs no atomic.
  int started_ = 0;
  std::mutex notices_mutex_;
  std::vector<std::string> notices_;
};

TEST_F(ShareLifecycleTest, AStartedShareRunsWithTheRoomAndPublicationOptions) {
  ::setenv("HTTPS_PROXY", "http://proxy.test:3128", 1);
  ::setenv("all_proxy", "socks5://proxy.test", 1);
  EXPECT_EQ(start(args()), std::nullopt);
  // Both the upper-case and lower-case proxy variables are gone once the share has started.
  EXPECT_EQ(::getenv("HTTPS_PROXY"), nullptr);
  EXPECT_EQ(::getenv("all_proxy"), nullptr);

  EXPECT_FALSE(connector_->options.is_auto_subscribe);
  EXPECT_FALSE(connector_->options.is_adaptive_stream);
  EXPECT_EQ(connector_->options.join_retries, 3);
  const VideoPublication& video = connector_->rooms.at(0)->video;
  EXPECT_EQ(video.track_name, "screen");
  // 1920×1080 is what this test expects the track to announce for 6 Mbps; the size test below maps
  // other rates.
  EXPECT_EQ(video.width, 1920U);
  EXPECT_EQ(video.height, 1080U);
  EXPECT_EQ(video.max_bitrate_bps, 6000000U);
  EXPECT_EQ(video.source, TrackSource::kScreenShare);
  EXPECT_TRUE(video.is_dtx);
  EXPECT_TRUE(video.is_red);
  EXPECT_EQ(encoder_fps_, 30U);
  EXPECT_EQ(encoder_bitrate_, 6000000U);
  // One capture attempt, made without border.
  EXPECT_EQ(capture_->borders, std::vector{CaptureBorder::kWithoutBorder});
  EXPECT_FALSE(connector_->rooms[0]->audio.has_value());
  // The source is checked before connecting, video is published before the encoder starts, and the
  // capture starts last.
  EXPECT_EQ(log_.entries(),
            (std::vector<std::string>{"check", "connect ws://media.test token-1", "room1 publish video", "encoder",
                                      "capture"}));
  ASSERT_NE(stored(), nullptr);
  EXPECT_FALSE(stored()->stop->is_raised());
  // A running share has emitted nothing yet.
  EXPECT_EQ(ended_.load(), 0);
}

TEST_F(ShareLifecycleTest, StopEndsTheShareOnceAndAStopWithNothingRunningDoesNothing) {
  // Stop with nothing stored logs nothing at all.
  stop();
  EXPECT_TRUE(log_.entries().empty());
  ASSERT_EQ(start(args()), std::nullopt);
  const auto session = stored();
  // The stop takes the session out of the state and raises its flag.
  stop();
  EXPECT_EQ(stored(), nullptr);
  EXPECT_TRUE(session->stop->is_raised());
  wait_for_ended(1);
  // Closed by the stop, and again by the watcher, which finds it closed.
  EXPECT_EQ(connector_->rooms[0]->closes.load(), 2);
  // The sleep leaves room for a wrong second report, which the next check would catch.
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(ended_.load(), 1);
}

TEST_F(ShareLifecycleTest, ANewStartClosesTheRunningShareBeforeItConnects) {
  ASSERT_EQ(start(args()), std::nullopt);
  const auto first = stored();
  ASSERT_EQ(start(args("screen:5")), std::nullopt);
  EXPECT_TRUE(first->stop->is_raised());
  EXPECT_NE(stored(), first);
  const auto entries = log_.entries();
  const auto close_first = std::find(entries.begin(), entries.end(), "room1 close");
  // The search starts past index 1, the first share's connect, so it finds the second share's
  // connect.
  const auto connect_second = std::find(entries.begin() + 2, entries.end(), "connect ws://media.test token-1");
  ASSERT_NE(close_first, entries.end());
  EXPECT_LT(close_first, connect_second);
  // The replaced share reports its end once, while the new share stays stored and running.
  wait_for_ended(1);
  EXPECT_FALSE(stored()->stop->is_raised());
}

TEST_F(ShareLifecycleTest, FailuresAnswerTheirTextAndLeaveNothingRunning) {
  connector_->error = "connection refused";
  EXPECT_EQ(start(args()), "Не удалось подключиться: connection refused");
  // A refused connect makes no room to close.
  EXPECT_TRUE(connector_->rooms.empty());

  connector_->error.reset();
  connector_->next_video_error = "codec not allowed";
  EXPECT_EQ(start(args()), "Не удалось опубликовать видео: codec not allowed");
  // A refused video publication leaves the joined room closed once.
  EXPECT_EQ(connector_->rooms.back()->closes.load(), 1);

  connector_->next_video_error.reset();
  encoder_error_ = "Resource temporarily unavailable";
  // The encoder's failure text comes back unchanged.
  EXPECT_EQ(start(args()), "Resource temporarily unavailable");
  EXPECT_EQ(connector_->rooms.back()->closes.load(), 1);

  encoder_error_.reset();
  // Both border attempts fail, so the second attempt's text is the answer.
  capture_->failures_left = 2;
  // The check passed, and then the window went before the capture could start.
  EXPECT_EQ(start(args()), "Не удалось захватить экран: cannot read window 2");
  EXPECT_EQ(capture_->borders,
            (std::vector{CaptureBorder::kWithoutBorder, CaptureBorder::kSystemDefault}));
  EXPECT_EQ(connector_->rooms.back()->closes.load(), 1);
  // The encoder's queue was closed: nothing can send to it any more.
  EXPECT_EQ(encoder_frames_.receive_until(std::chrono::steady_clock::now()).status, FrameReceiver::Status::kClosed);

  EXPECT_EQ(stored(), nullptr);
  std::this_thread::sleep_for(400ms);
  EXPECT_EQ(ended_.load(), 0) << "a failed start emits nothing";
}

// The source is checked before the room is joined: a participant that could never send a picture
// is never seen in the room.
TEST_F(ShareLifecycleTest, ASourceThatCannotBeCapturedFailsBeforeTheRoomIsJoined) {
  capture_->check_error = "Failed to find the window to capture";
  // "window:99" is parsed into a window kind with id 99.
  EXPECT_EQ(start(args("window:99")), "Не удалось захватить экран: Failed to find the window to capture");
  ASSERT_EQ(capture_->checked.size(), 1U);
  EXPECT_EQ(capture_->checked[0].kind, CaptureItemKind::kWindow);
  EXPECT_EQ(capture_->checked[0].item_id, 99U);
  // A source id that names nothing is refused without asking the capture.
  EXPECT_EQ(start(args("screen")), "Не удалось захватить экран: bad source");
  EXPECT_EQ(capture_->checked.size(), 1U);
  // Across both starts only the one check is logged: no connect, no room.
  EXPECT_EQ(log_.entries(), std::vector<std::string>{"check"});
  EXPECT_TRUE(connector_->rooms.empty());
  EXPECT_EQ(stored(), nullptr);
}

// The track announces the size of the preset the rate stands for, and the capture never sends a
// larger picture: a larger one is scaled down into it.
TEST_F(ShareLifecycleTest, ThePictureNeverExceedsTheSizeTheTrackAnnounces) {
  const struct {
    std::uint32_t bitrate;
    VideoSize announced;
  } cases[] = {{2'500'000, {1280, 720}}, {8'000'000, {1920, 1080}}, {12'000'000, {2560, 1440}}};
  for (const auto& c : cases) {
    StartArgs a = args();
    a.bitrate = c.bitrate;
    ASSERT_EQ(start(a), std::nullopt);
    const VideoPublication& video = connector_->rooms.back()->video;
    EXPECT_EQ((VideoSize{video.width, video.height}), c.announced);
    // An 8000 × 8000 window reaches the encoder as the largest square the track holds.
    WideFrame huge(8000, 8000);
    // The handler takes the frame and carries on.
    ASSERT_EQ(capture_->handlers.back()->on_frame_arrived(huge).kind, FrameOutcome::Kind::kContinue);
    const auto received = encoder_frames_.receive_until(std::chrono::steady_clock::now() + 1s);
    ASSERT_EQ(received.status, FrameReceiver::Status::kFrame);
    // Width and height both equal the announced height: an 8000×8000 square fits a 1280×720 track
    // only as 720×720.
    EXPECT_EQ(received.frame->width, c.announced.height);
    EXPECT_EQ(received.frame->height, c.announced.height);
  }
}

TEST_F(ShareLifecycleTest, AWindowThatOnlyTheDefaultBorderCanTakeIsShared) {
  // One failure: the system-default border is the second attempt and succeeds.
  capture_->failures_left = 1;
  EXPECT_EQ(start(args()), std::nullopt);
  EXPECT_EQ(capture_->borders,
            (std::vector{CaptureBorder::kWithoutBorder, CaptureBorder::kSystemDefault}));
  EXPECT_NE(stored(), nullptr);
}

TEST_F(ShareLifecycleTest, ACaptureWithoutABorderChoiceIsStartedOnceAndItsFailureTold) {
  // As the desktop's chooser that the user dismissed: asking again would show it again.
  capture_->has_border_choice = false;
  capture_->failures_left = 1;
  // Attempt 1's text, since no second border was tried.
  EXPECT_EQ(start(args()), "Не удалось захватить экран: cannot read window 1");
  EXPECT_EQ(capture_->borders, std::vector{CaptureBorder::kWithoutBorder});
  EXPECT_EQ(connector_->rooms.back()->closes.load(), 1);
  EXPECT_EQ(stored(), nullptr);
}

TEST_F(ShareLifecycleTest, SoundGoesToTheWindowsProcessOrToEverythingButUs) {
  const struct {
    const char* source;
    AudioTarget expected;
  } cases[] = {
      {"window:77", {1234, LoopbackMode::kIncludeTargetTree}},
      {"screen:1", {4242, LoopbackMode::kExcludeTargetTree}},
  };
  for (const auto& c : cases) {
    // Cleared per case so a stale target from the previous case cannot pass.
    sound_target_.reset();
    EXPECT_EQ(start(args(c.source, true)), std::nullopt) << c.source;
    ASSERT_TRUE(sound_target_.has_value()) << c.source;
    EXPECT_EQ(*sound_target_, c.expected) << c.source;
    const auto& audio = connector_->rooms.back()->audio;
    ASSERT_TRUE(audio.has_value());
    EXPECT_EQ(audio->track_name, "screen-audio");
    EXPECT_EQ(audio->max_bitrate_bps, 128000U);
    EXPECT_EQ(audio->source, TrackSource::kScreenShareAudio);
    // Unlike the video track, sound is published without DTX or RED.
    EXPECT_FALSE(audio->is_dtx);
    EXPECT_FALSE(audio->is_red);
  }
}

// Window 78's process cannot be known: the share runs with its picture only, no sound track is
// published, and the page is told why.
TEST_F(ShareLifecycleTest, AWindowWhoseProcessIsUnknownSharesNoSoundAndTheUserIsTold) {
  EXPECT_EQ(start(args("window:78", true)), std::nullopt);
  // The sound hook is never called, and the share still runs.
  EXPECT_FALSE(sound_target_.has_value());
  EXPECT_FALSE(connector_->rooms.back()->audio.has_value());
  ASSERT_NE(stored(), nullptr);
  EXPECT_FALSE(stored()->stop->is_raised());
  const std::lock_guard lock(notices_mutex_);
  EXPECT_EQ(notices_, std::vector<std::string>{kWindowSoundUnknownText});
}

TEST_F(ShareLifecycleTest, ARefusedSoundTrackLeavesTheShareWithoutSound) {
  // The audio publication is refused, so the sound thread is never started.
  connector_->next_audio_error = "audio not allowed";
  EXPECT_EQ(start(args("window:77", true)), std::nullopt);
  EXPECT_FALSE(sound_target_.has_value());
  ASSERT_NE(stored(), nullptr);
  EXPECT_FALSE(stored()->stop->is_raised());
}

TEST_F(ShareLifecycleTest, ASoundThreadTheSystemRefusesEndsTheWholeShare) {
  sound_error_ = "Resource temporarily unavailable";
  // A sound thread that cannot start fails the whole start, and its text is returned unchanged.
  EXPECT_EQ(start(args("window:77", true)), "Resource temporarily unavailable");
  // Nothing could reach the capture and the encoder any more: they are stopped, the room left.
  EXPECT_EQ(stored(), nullptr);
  EXPECT_EQ(connector_->rooms.back()->closes.load(), 1);
  ASSERT_EQ(capture_->handlers.size(), 1U);
  EXPECT_TRUE(capture_->handlers[0]->is_stop_requested()) << "the capture is told to end";
}

TEST_F(ShareLifecycleTest, TheRoomEndsTheShareAndItsCauseReachesThePage) {
  ASSERT_EQ(start(args()), std::nullopt);
  // A change with a cause ends the share, and the cause reaches `share-ended` behind a fixed
  // prefix.
  connector_->rooms[0]->events().push_connection_change("nothing reached the media server for 6 s");
  wait_for_ended(1);
  // The ended session stays stored, with its flag raised.
  EXPECT_TRUE(stored()->stop->is_raised());

  ASSERT_EQ(start(args()), std::nullopt);
  // An event queue that simply ends also ends the share, with no cause.
  connector_->rooms[1]->events().finish();
  wait_for_ended(2);

  const auto entries = log_.entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(),
                       "share-ended: Демонстрация прервана: nothing reached the media server for 6 s"),
            1);
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "share-ended"), 1) << "the end of the events gives no cause";
}

TEST_F(ShareLifecycleTest, AWorkerThatFailsTellsWhyTheShareEnded) {
  ASSERT_EQ(start(args()), std::nullopt);
  stored()->stop->raise_for_failure("Не найден H.264-кодер");
  // Only the first failure is kept as the cause; the later one is ignored.
  stored()->stop->raise_for_failure("a later failure is not the cause");
  wait_for_ended(1);
  EXPECT_EQ(log_.entries().back(), "share-ended: Демонстрация прервана: Не найден H.264-кодер");
}

TEST_F(ShareLifecycleTest, AWorkerThatRaisesTheFlagEndsTheShareAtTheNextQuietCheck) {
  ASSERT_EQ(start(args()), std::nullopt);
  const auto raised_at = std::chrono::steady_clock::now();
  // Raised with no failure text.
  stored()->stop->raise();
  wait_for_ended(1);
  // The end comes within two seconds of the raise, with no event from the room.
  EXPECT_LT(std::chrono::steady_clock::now() - raised_at, 2s);
  // Closed once, by the watcher.
  EXPECT_EQ(connector_->rooms[0]->closes.load(), 1);
  // The ended share stays stored until the next stop takes it out; that stop closes it again.
  stop();
  // The later stop closes the already ended room a second time.
  EXPECT_EQ(connector_->rooms[0]->closes.load(), 2);
  std::this_thread::sleep_for(400ms);
  // Still one end: the stop emits no second `share-ended`.
  EXPECT_EQ(ended_.load(), 1);
  const auto entries = log_.entries();
  EXPECT_EQ(std::count(entries.begin(), entries.end(), "share-ended"), 1) << "a flag raised without a failure gives no cause";
}

}  // namespace
}  // namespace velmora::share
