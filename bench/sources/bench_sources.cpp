// One capture-source listing of 40 windows of 1280 x 720 and one 1920 x 1080 screen: the median
// time of a listing and the peak memory it takes, on a private Xvfb with openbox, with the
// thumbnails spread over the runtime's blocking pool as the command does, and one after another.
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/x11/x11_source_backend.h"
#include "runtime/runtime.h"
#include "share/sources/desktop_entry_index.h"
#include "share/sources/list_capture_sources.h"
#include "support/private_x_display.h"
#include "support/test_windows.h"

namespace {

constexpr int kWindows = 40;
constexpr int kRuns = 15;

// Kibibytes of a line of /proc/self/status such as "VmHWM:".
long status_kib(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key, 0) == 0) return std::stol(line.substr(key.size()));
  }
  return -1;
}

// Lets the next VmHWM reading show the peak since now rather than since the start.
void reset_peak_memory() {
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
    recipe.x = static_cast<std::int16_t>((i * 15) % 600);
    recipe.y = static_cast<std::int16_t>((i * 7) % 320);
    recipe.rgb = 0x102030u * static_cast<std::uint32_t>(i + 1) & 0xFFFFFFu;
    recipe.pid = static_cast<std::uint32_t>(display->server_pid());
    windows.create(recipe);
  }

  velmora::runtime::Runtime runtime;
  const velmora::share::ListingOptions one_by_one{static_cast<std::uint32_t>(::getpid()),
                                                  velmora::share::xdg_application_dirs(), {}};
  velmora::share::ListingOptions on_the_pool = one_by_one;
  on_the_pool.for_each_thumbnail = [&runtime](std::size_t count,
                                              const std::function<void(std::size_t)>& job) {
    runtime.for_each_blocking(count, job);
  };
  const auto list_once = [&](const velmora::share::ListingOptions& options) {
    velmora::platform::x11::X11SourceBackend backend(display->name().c_str());
    return velmora::share::list_capture_sources(backend, options);
  };

  // The two ways alternate run by run, so that both see the same machine.
  struct Figures {
    const char* label;
    const velmora::share::ListingOptions* options;
    std::vector<double> times_ms;
    long peak_above_idle_kib = 0;
    std::size_t listed = 0;
  };
  std::array<Figures, 2> ways{Figures{"thumbnails on the blocking pool (as the command makes them)",
                                      &on_the_pool, {}, 0, 0},
                              Figures{"thumbnails one after another", &one_by_one, {}, 0, 0}};
  for (Figures& way : ways) way.listed = list_once(*way.options).size();  // warm-up
  for (int run = 0; run < kRuns; ++run) {
    for (Figures& way : ways) {
      const long idle_kib = status_kib("VmRSS:");
      reset_peak_memory();
      const auto start = std::chrono::steady_clock::now();
      const auto sources = list_once(*way.options);
      const auto end = std::chrono::steady_clock::now();
      way.peak_above_idle_kib = std::max(way.peak_above_idle_kib, status_kib("VmHWM:") - idle_kib);
      way.times_ms.push_back(std::chrono::duration<double, std::milli>(end - start).count());
      if (sources.size() != way.listed) return 1;
    }
  }
  for (Figures& way : ways) {
    std::sort(way.times_ms.begin(), way.times_ms.end());
    std::printf("%s\n", way.label);
    std::printf("  sources listed: %zu (1 screen + %zu windows)\n", way.listed, way.listed - 1);
    std::printf("  listing time: median %.1f ms, min %.1f ms, max %.1f ms over %d runs\n",
                way.times_ms[way.times_ms.size() / 2], way.times_ms.front(), way.times_ms.back(),
                kRuns);
    std::printf("  peak memory a listing takes above the resident set before it: %.1f MiB\n",
                static_cast<double>(way.peak_above_idle_kib) / 1024.0);
  }
  return 0;
}
