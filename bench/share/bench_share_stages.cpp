// Where a share's frame spends its time before it is sent: the stages of the share's frame path
// one after another on the capture's thread, on a private 1920 × 1080 X server that shows the
// clock painter's moving picture at 60 Hz. For 30 and 60 fps, per frame, the median and p99 of
//  - the picture's age when read: from the painter's time code to the read (the wait for the
//    change to be reported and for the capture's next turn);
//  - capture: reading the screen back through MIT-SHM with the cursor drawn in (X11 capture);
//  - conversion: BGRA to NV12 (libyuv, as the capture handler does);
//  - encoding: x264 with the share's settings at the share's bit rate for the preset;
// each as wall time and as CPU time of this process (x264's own threads included), and the CPU
// each stage takes as a share of one core at the asked rate.
#include <libyuv/convert_from_argb.h>
#include <xcb/randr.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/capture.h"
#include "platform/h264_encoders.h"
#include "platform/linux/x11/x11_capture.h"
#include "platform/linux/x11/xcb_handles.h"
#include "share/capture/capture_handler.h"
#include "support/child_process.h"
#include "support/private_x_display.h"

namespace {

using velmora::share::CapturedFrame;
using velmora::share::FrameOutcome;
using velmora::share::Nv12Frame;

constexpr int kWarmUpFrames = 30;
constexpr int kMeasuredSeconds = 10;

struct Preset {
  const char* name;
  std::uint32_t fps;
  std::uint32_t bitrate_bps;
};
// The desktop build's presets for a native share.
constexpr Preset kPresets[] = {{"1080p30", 30, 5'000'000}, {"1080p60", 60, 8'000'000}};

// The painter's code layout (clock_painter.cpp).
constexpr int kCodeBits = 32;
constexpr int kCodeBlockPx = 40;
constexpr int kCodeLeftPx = 80;
constexpr int kCodeTopPx = 80;

std::uint32_t realtime_ms() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                                    static_cast<std::uint64_t>(now.tv_nsec) / 1'000'000);
}

// The painter's time code in a captured picture, read from the middle pixel of each block; none
// when the inverted row under it disagrees (a picture read while the painter was drawing).
std::optional<std::uint32_t> read_time_code(const velmora::share::BgraPixels& pixels) {
  const auto row_bits = [&](int top) {
    std::uint32_t bits = 0;
    const std::uint8_t* row = pixels.rows + std::size_t{pixels.stride_bytes} *
                                                static_cast<std::size_t>(top + kCodeBlockPx / 2);
    for (int bit = 0; bit < kCodeBits; ++bit) {
      const std::uint8_t* pixel = row + 4 * (kCodeLeftPx + bit * kCodeBlockPx + kCodeBlockPx / 2);
      bits = (bits << 1) | (pixel[1] > 128 ? 1u : 0u);
    }
    return bits;
  };
  const std::uint32_t code = row_bits(kCodeTopPx);
  if (row_bits(kCodeTopPx + kCodeBlockPx) != ~code) return std::nullopt;
  return code;
}

double process_cpu_ms() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}

double wall_ms() {
  return std::chrono::duration<double, std::milli>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

struct Stage {
  std::vector<double> wall;
  std::vector<double> cpu;
};

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto at = std::min(values.size() - 1, static_cast<std::size_t>(fraction * static_cast<double>(values.size())));
  return values[at];
}

double mean(const std::vector<double>& values) {
  double sum = 0;
  for (double value : values) sum += value;
  return values.empty() ? 0 : sum / static_cast<double>(values.size());
}

// What one measurement collects; the capture thread writes it until `is_done` is set.
struct Run {
  std::vector<Stage> stages = std::vector<Stage>(3);
  // Milliseconds from the painter's time code to the read, and the code, per frame.
  std::vector<double> ages;
  std::vector<std::uint32_t> codes;
  int torn = 0;
  // When the first and the last measured frames were read, milliseconds.
  double first_ms = 0;
  double last_ms = 0;
  std::atomic<bool> is_done = false;
  std::string failure;
};

// Times every stage of each frame the capture offers, until it has enough of them. Without
// encoding, it shows what the capture alone delivers.
class StageTimer final : public velmora::share::CaptureEvents {
 public:
  StageTimer(const Preset& preset, bool is_encoding, std::shared_ptr<Run> run)
      : preset_(preset),
        is_encoding_(is_encoding),
        run_(std::move(run)),
        wanted_(kWarmUpFrames + static_cast<int>(preset.fps) * kMeasuredSeconds) {}

  FrameOutcome on_frame_arrived(CapturedFrame& frame) override {
    if (run_->is_done.load()) return {FrameOutcome::Kind::kStop, {}};
    const bool is_measured = seen_ >= kWarmUpFrames;
    double wall = wall_ms();
    double cpu = process_cpu_ms();
    const auto lap = [&](Stage& stage) {
      const double wall_now = wall_ms();
      const double cpu_now = process_cpu_ms();
      if (is_measured) {
        stage.wall.push_back(wall_now - wall);
        stage.cpu.push_back(cpu_now - cpu);
      }
      wall = wall_now;
      cpu = cpu_now;
    };
    std::vector<Stage>& stages = run_->stages;

    std::string read_error;
    const auto pixels = frame.read(read_error);
    if (!pixels) return fail(read_error);
    lap(stages[0]);
    if (is_measured) {
      if (run_->codes.empty() && run_->torn == 0) run_->first_ms = wall;
      run_->last_ms = wall;
      if (const auto code = read_time_code(*pixels)) {
        run_->codes.push_back(*code);
        run_->ages.push_back(static_cast<double>(static_cast<std::int32_t>(realtime_ms() - *code)));
      } else {
        ++run_->torn;
      }
    }

    Nv12Frame converted;
    converted.width = frame.width() & ~1u;
    converted.height = frame.height() & ~1u;
    converted.data.resize(std::size_t{converted.width} * converted.height * 3 / 2);
    std::uint8_t* y_plane = converted.data.data();
    std::uint8_t* uv_plane = y_plane + std::size_t{converted.width} * converted.height;
    const int width = static_cast<int>(converted.width);
    libyuv::ARGBToNV12(pixels->rows, static_cast<int>(pixels->stride_bytes), y_plane, width,
                       uv_plane, width, width, static_cast<int>(converted.height));
    converted.timestamp_us = static_cast<std::uint64_t>(wall * 1000);
    lap(stages[1]);

    if (is_encoding_) {
      if (!encoder_ && !open_encoder(converted.width, converted.height)) {
        return fail("x264 does not open");
      }
      std::vector<velmora::share::EncodedUnit> units;
      if (!encoder_->encode(converted, units)) return fail("x264 failed on a frame");
      lap(stages[2]);
    }

    if (++seen_ >= wanted_) {
      run_->is_done.store(true);
      return {FrameOutcome::Kind::kStop, {}};
    }
    return {};
  }

  void on_capture_item_closed() override { fail("the screen went away"); }
  bool is_stop_requested() override { return run_->is_done.load(); }

 private:
  bool open_encoder(std::uint32_t width, std::uint32_t height) {
    for (auto& candidate : velmora::platform::h264_encoder_candidates()) {
      if (candidate.name != "libx264") continue;
      encoder_ = candidate.open({width, height, preset_.fps, preset_.bitrate_bps}).encoder;
    }
    return encoder_ != nullptr;
  }

  FrameOutcome fail(std::string why) {
    run_->failure = std::move(why);
    run_->is_done.store(true);
    return {FrameOutcome::Kind::kStop, {}};
  }

  const Preset preset_;
  const bool is_encoding_;
  std::shared_ptr<Run> run_;
  const int wanted_;
  int seen_ = 0;
  std::unique_ptr<velmora::share::H264Encoder> encoder_;
};

// One measurement: a capture of the monitor with `interval` as its minimum update interval,
// timed by a StageTimer until it has its frames. None when the capture failed (said on stderr).
std::shared_ptr<Run> measure(const std::string& display_name, std::uint64_t monitor,
                             const Preset& preset, bool is_encoding,
                             std::chrono::microseconds interval) {
  auto run = std::make_shared<Run>();
  velmora::share::CaptureSettings settings;
  settings.kind = velmora::share::CaptureItemKind::kMonitor;
  settings.item_id = monitor;
  settings.min_update_interval = interval;
  velmora::platform::x11::X11CaptureBackend backend(display_name);
  if (auto start_error =
          backend.start(settings, std::make_unique<StageTimer>(preset, is_encoding, run))) {
    std::fprintf(stderr, "bench_share_stages: %s\n", start_error->c_str());
    return nullptr;
  }
  while (!run->is_done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // The capture thread lets go of the handler once it has seen the stop.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (!run->failure.empty()) {
    std::fprintf(stderr, "bench_share_stages: %s\n", run->failure.c_str());
    return nullptr;
  }
  return run;
}

// The frames of a measurement, their rate, the distinct pictures among them and their age.
void print_delivery(const char* what, Run& run) {
  const std::size_t frames = run.stages[0].wall.size();
  const double measured_s = (run.last_ms - run.first_ms) / 1000;
  std::sort(run.codes.begin(), run.codes.end());
  const auto distinct =
      static_cast<double>(std::unique(run.codes.begin(), run.codes.end()) - run.codes.begin());
  std::printf("  %s: %zu frames, %.1f fps delivered, %.1f distinct pictures a second (%d read"
              " mid-paint); picture's age when read median %.1f ms, p99 %.1f ms\n",
              what, frames, static_cast<double>(frames) / measured_s, distinct / measured_s,
              run.torn, percentile(run.ages, 0.5), percentile(run.ages, 0.99));
}

// The atom that names the screen's first RandR monitor: the capture's item id for it.
std::uint64_t first_monitor(const std::string& display_name) {
  using velmora::platform::x11::take_reply;
  const velmora::platform::x11::XcbConnection connection(
      xcb_connect(display_name.c_str(), nullptr));
  xcb_connection_t* c = connection.get();
  if (xcb_connection_has_error(c) != 0) return 0;
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  const auto monitors =
      take_reply(xcb_randr_get_monitors_reply, c, xcb_randr_get_monitors(c, screen->root, 1));
  if (!monitors) return 0;
  const auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get());
  return it.rem > 0 ? it.data->name : 0;
}

}  // namespace

int main() {
  using velmora::testing::PrivateXDisplay;
  std::string error;
  const auto display = PrivateXDisplay::start({false, "1920x1080x24"}, error);
  if (!display) {
    std::fprintf(stderr, "bench_share_stages: %s\n", error.c_str());
    return 1;
  }
  setenv("DISPLAY", display->name().c_str(), 1);
  velmora::testing::ChildProcess painter({CLOCK_PAINTER_PATH});
  const std::uint64_t monitor = first_monitor(display->name());
  if (!painter.is_started() || monitor == 0) {
    std::fprintf(stderr, "bench_share_stages: no painter or no monitor on %s\n",
                 display->name().c_str());
    return 1;
  }
  // The painter's first frames are on the screen well before the warm-up frames are through.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));

  std::printf("share frame path on a 1920x1080 Xvfb with a moving picture, %d s per preset\n",
              kMeasuredSeconds);
  std::ifstream loadavg("/proc/loadavg");
  std::string one, five, fifteen;
  loadavg >> one >> five >> fifteen;
  std::printf("load average at the start: %s %s %s (%u cores)\n", one.c_str(), five.c_str(),
              fifteen.c_str(), std::thread::hardware_concurrency());
  // What the painter shows, as a capture without a minimum interval sees it.
  const auto painted = measure(display->name(), monitor, kPresets[1], false, {});
  if (!painted) return 1;
  print_delivery("the painter (capture without a minimum interval)", *painted);

  const char* names[] = {"capture", "conversion", "encoding"};
  for (const Preset& preset : kPresets) {
    std::printf("\n%s (%.1f Mbit/s), the share's minimum interval\n", preset.name,
                preset.bitrate_bps / 1e6);
    for (const bool is_encoding : {false, true}) {
      const auto run = measure(display->name(), monitor, preset, is_encoding,
                               velmora::share::frame_interval_for(preset.fps));
      if (!run) return 1;
      print_delivery(is_encoding ? "capture, conversion and encoding in turn"
                                 : "capture and conversion alone",
                     *run);
      if (!is_encoding) continue;
      for (std::size_t i = 0; i < run->stages.size(); ++i) {
        const Stage& stage = run->stages[i];
        std::printf("    %-10s wall median %6.2f ms, p99 %6.2f ms; CPU median %6.2f ms, %.2f cores at %u fps\n",
                    names[i], percentile(stage.wall, 0.5), percentile(stage.wall, 0.99),
                    percentile(stage.cpu, 0.5), mean(stage.cpu) * preset.fps / 1000, preset.fps);
      }
    }
  }
  return 0;
}
