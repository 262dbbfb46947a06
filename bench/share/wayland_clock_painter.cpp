// A full-screen window of a Wayland session that paints the wall-clock time as a visual code on
// every frame (clock_picture.h), for the share benchmark's Wayland run: the same picture as
// clock_painter paints on X11.
//
//   wayland_clock_painter [--rate HZ] [--still] [--report]
//
// Each frame takes the time as it is painted; the compositor shows it at its next refresh, so a
// reader's delay includes that wait, as it would for any program on the desktop. Prints
// "painting <width>x<height>" once the window is shown and, with --report, "painted <n>" about
// once a second; ends on SIGTERM or SIGINT.
#include <QGuiApplication>
#include <QPainter>
#include <QRasterWindow>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "clock_picture.h"

namespace {

class PainterWindow final : public QRasterWindow {
 public:
  PainterWindow(bool is_moving, bool is_reporting, double rate_hz)
      : is_moving_(is_moving), is_reporting_(is_reporting), rate_hz_(rate_hz) {}

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    if (is_moving_ || frame_ == 0)
      fill(painter, clock_picture::bars(is_moving_ ? frame_ : 0, width(), height()));
    fill(painter, clock_picture::code(clock_picture::realtime_ms()));
    if (frame_ == 0) {
      std::printf("painting %dx%d\n", width(), height());
      std::fflush(stdout);
    }
    ++frame_;
    if (is_reporting_ && frame_ % static_cast<std::uint64_t>(rate_hz_) == 0) {
      std::printf("painted %llu\n", static_cast<unsigned long long>(frame_));
      std::fflush(stdout);
    }
  }

 private:
  static void fill(QPainter& painter, const std::vector<clock_picture::Rect>& rects) {
    for (const auto& rect : rects)
      painter.fillRect(rect.x, rect.y, rect.width, rect.height, QColor::fromRgb(rect.rgb));
  }

  const bool is_moving_;
  const bool is_reporting_;
  const double rate_hz_;
  std::uint64_t frame_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
  double rate_hz = 60;
  bool is_moving = true;
  bool is_reporting = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--rate" && i + 1 < argc) {
      rate_hz = std::atof(argv[++i]);
    } else if (arg == "--still") {
      is_moving = false;
    } else if (arg == "--report") {
      is_reporting = true;
    } else {
      std::fprintf(stderr, "usage: wayland_clock_painter [--rate HZ] [--still] [--report]\n");
      return 2;
    }
  }
  if (rate_hz < 1) {
    std::fprintf(stderr, "wayland_clock_painter: the rate must be 1 or more\n");
    return 2;
  }
  QGuiApplication app(argc, argv);
  PainterWindow window(is_moving, is_reporting, rate_hz);
  window.setTitle("clock-painter");
  window.showFullScreen();
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &window, [&window] { window.update(); });
  timer.start(static_cast<int>(1000 / rate_hz));
  return QGuiApplication::exec();
}
