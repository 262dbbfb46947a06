// One capture-source listing of 40 windows of 1280 x 720 and one 1920 x 1080 screen: the median
// time of a listing and the peak memory it takes, on a private Xvfb with openbox.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/x11/x11_source_backend.h"
#include "share/sources/desktop_entry_index.h"
#include "share/sources/list_capture_sources.h"
#include "support/private_x_display.h"
#include "support/test_windows.h"

namespace {

constexpr int kWindows = 40;
// An odd count makes the median one real run: element 15 / 2 = 7 of the sorted times is the eighth
// of fifteen.
constexpr int kRuns = 15;

// Kibibytes of a line of /proc/self/status such as "VmHWM:".
long status_kib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // Matches only at the start of a line. std::stol skips the spaces and stops at " kB", so
    // "VmHWM:   51200 kB" gives 51200. A missing key or an unreadable file gives -1.
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// Lets the next VmHWM reading show the peak since now rather than since the start.
void reset_peak_memory() {
  // The temporary stream is closed at the end of this statement, so the write is flushed before
  // the next VmHWM reading.
  std::ofstream("/proc/self/clear_refs") << "5";
}

}  // namespace

int main() {
  using velmora::testing::PrivateXDisplay;
  using velmora::testing::TestWindows;
  std::string error;
  const auto display = PrivateXDisplay::start({true, "1920x1080x24"}, error);
  if (!display) {
    std::fprintf(stderr, "bench_sources: %s\n", error.c_str());
    return 1;
  }
  TestWindows windows(display->name());
  for (int i = 0; i < kWindows; ++i) {
    TestWindows::Recipe recipe;
    recipe.net_wm_name = "Window " + std::to_string(i + 1);
    recipe.width_px = 1280;
    recipe.height_px = 720;
    // Cascaded positions: window 40 (i = 39) lands at x = 585, y = 273.
    recipe.x = static_cast<std::int16_t>((i * 15) % 600);
    recipe.y = static_cast<std::int16_t>((i * 7) % 320);
    // Multiplication binds tighter than &, so the product is masked to 24 bits: i = 0 gives
    // 0x102030 and i = 1 gives 0x204060.
    recipe.rgb = 0x102030u * static_cast<std::uint32_t>(i + 1) & 0xFFFFFFu;
    // The windows carry the X server's pid, not this process's pid, which the listing options
    // below carry.
    recipe.pid = static_cast<std::uint32_t>(display->server_pid());
    windows.create(recipe);
  }

  const velmora::share::ListingOptions options{static_cast<std::uint32_t>(::getpid()),
                                               velmora::share::xdg_application_dirs()};
  const auto list_once = [&] {
    // A new backend for each listing, so opening its connection falls inside the timed span.
    velmora::platform::x11::X11SourceBackend backend(display->name().c_str());
    return velmora::share::list_capture_sources(backend, options);
  };
  // The warm-up run is left out of the timings. Its count is checked against the last run at the
  // end.
  const auto warm_up = list_once();
  // Read after the warm-up, as the baseline for "above idle".
  const long idle_rss_kib = status_kib("VmRSS:");

  std::vector<double> times_ms;
  long peak_kib = 0;
  std::size_t listed = 0;
  for (int run = 0; run < kRuns; ++run) {
    // Resetting before each run limits VmHWM to that run. peak_kib keeps the largest value over
    // all runs.
    reset_peak_memory();
    const auto start = std::chrono::steady_clock::now();
    const auto sources = list_once();
    const auto end = std::chrono::steady_clock::now();
    peak_kib = std::max(peak_kib, status_kib("VmHWM:"));
    times_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
    listed = sources.size();
  }
  std::sort(times_ms.begin(), times_ms.end());
  std::printf("sources listed: %zu (1 screen + %zu windows)\n", listed, listed - 1);
  std::printf("listing time: median %.1f ms, min %.1f ms, max %.1f ms over %d runs\n",
              times_ms[times_ms.size() / 2], times_ms.front(), times_ms.back(), kRuns);
  std::printf("peak resident memory during a listing: %.1f MiB (%.1f MiB above idle %.1f MiB)\n",
              static_cast<double>(peak_kib) / 1024.0,
              static_cast<double>(peak_kib - idle_rss_kib) / 1024.0,
              static_cast<double>(idle_rss_kib) / 1024.0);
  // Fails when the warm-up and the last run listed different numbers of sources.
  return warm_up.size() == listed ? 0 : 1;
}
