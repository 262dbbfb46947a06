/*
 * Creates a detached thread that names itself and runs the body. If std::thread cannot be created,
 * it throws std::system_error, which is turned into the system's error text.
 */
#include "share/worker_thread.h"

#include <pthread.h>

#include <system_error>
#include <thread>
#include <utility>

namespace velmora::share {

std::optional<std::string> start_worker_thread(const char* name, std::function<void()> body) {
  try {
    std::thread thread([name, body = std::move(body)] {
      // The name is set from inside the new thread, before the body runs.
      pthread_setname_np(pthread_self(), name);
      body();
    });
    thread.detach();
  } catch (const std::system_error& error) {
    return error.code().message();
  }
  return std::nullopt;
}

}  // namespace velmora::share
