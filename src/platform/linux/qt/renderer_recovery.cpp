/*
 * Reloads the start page after the page's render process ends abnormally, waiting first on a
 * single-shot timer. Each death within a minute of the last reload doubles the wait, up to 30
 * seconds; otherwise the wait goes back to half a second.
 */
#include "platform/linux/qt/renderer_recovery.h"

#include <algorithm>
#include <cstdio>

namespace velmora::platform::linux_qt {
namespace {

using namespace std::chrono_literals;

constexpr auto kFirstPause = 500ms;
constexpr auto kLongestPause = 30s;
// A page that lived this long after its reload was fine: the next death starts short again.
constexpr auto kHealthyLife = 60s;

const char* status_text(QWebEnginePage::RenderProcessTerminationStatus status) {
  switch (status) {
    case QWebEnginePage::NormalTerminationStatus:
      return "ended";
    case QWebEnginePage::AbnormalTerminationStatus:
      return "failed";
    case QWebEnginePage::CrashedTerminationStatus:
      return "crashed";
    case QWebEnginePage::KilledTerminationStatus:
      return "was killed";
  }
  // A status outside the four still prints a readable word.
  return "ended";
}

}  // namespace

RendererRecovery::RendererRecovery(QWebEnginePage& page, QUrl start_url)
    : page_(page), start_url_(std::move(start_url)), pause_(kFirstPause) {
  timer_.setSingleShot(true);
  connect(&timer_, &QTimer::timeout, this, &RendererRecovery::reload);
  connect(&page_, &QWebEnginePage::renderProcessTerminated, this, &RendererRecovery::on_terminated);
}

void RendererRecovery::on_terminated(QWebEnginePage::RenderProcessTerminationStatus status,
                                     int exit_code) {
  if (status == QWebEnginePage::NormalTerminationStatus) return;
  // A death while a reload is already waiting neither restarts the timer nor doubles the pause
  // again.
  if (timer_.isActive()) return;
  const auto now = std::chrono::steady_clock::now();
  // The zero time point means no reload has happened yet, so the first death waits 500 ms; deaths
  // 10 s after each reload then wait 1000, 2000, 4000 … ms, capped at 30000.
  if (last_reload_ != std::chrono::steady_clock::time_point{} &&
      now - last_reload_ < kHealthyLife) {
    pause_ = std::min<std::chrono::milliseconds>(pause_ * 2, kLongestPause);
  } else {
    pause_ = kFirstPause;
  }
  std::fprintf(stderr,
               "the page's render process %s (code %d); loading the page again in %lld ms\n",
               status_text(status), exit_code, static_cast<long long>(pause_.count()));
  timer_.start(pause_);
}

void RendererRecovery::reload() {
  last_reload_ = std::chrono::steady_clock::now();
  page_.load(start_url_);
}

}  // namespace velmora::platform::linux_qt
