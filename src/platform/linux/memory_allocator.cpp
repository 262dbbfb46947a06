// glibc's allocator in a program that runs for days around a web engine. glibc gives memory back
// to the system only from the top of a heap; what is freed between blocks still in use stays with
// the process. The web engine's compositor frees and allocates large blocks the whole time a call
// is on screen, so every call left megabytes behind in this process, hundreds over an evening.
// A thread of its own ("allocator-trim") hands free pages back every few seconds; the large blocks
// themselves stay in the heap, where reusing them costs nothing (pages of their own would be
// faulted in afresh with every frame).
#include "platform/memory_allocator.h"

#include <malloc.h>
#include <pthread.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <stop_token>
#include <thread>

namespace velmora::platform {
namespace {

constexpr std::chrono::seconds kTrimInterval{10};

// The web engine's render processes read their limits from the environment as they start: with
// fixed thresholds large blocks get pages of their own, given back when freed, and with two arenas
// instead of one per thread, what their media threads free during a call is reused rather than
// left behind in arenas of its own. Programs opened from here (a link's browser) inherit them;
// those that bring an allocator of their own, as browsers do, are not touched by them.
constexpr const char* kWebEngineTunables =
    "glibc.malloc.mmap_threshold=131072:glibc.malloc.trim_threshold=131072:glibc.malloc.arena_max=2";

// Runs on "allocator-trim" only; touches nothing but the allocator, whose own locks guard it.
void trim_until_stopped(std::stop_token stop) {
  pthread_setname_np(pthread_self(), "allocator-trim");
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  while (!stop.stop_requested()) {
    wake.wait_for(lock, stop, kTrimInterval, [] { return false; });
    if (!stop.stop_requested()) ::malloc_trim(0);
  }
}

}  // namespace

void keep_allocator_lean() {
  // The user's own tunables win.
  ::setenv("GLIBC_TUNABLES", kWebEngineTunables, 0);
  // Stopped and joined as the process ends.
  static std::jthread trimmer(trim_until_stopped);
}

}  // namespace velmora::platform
