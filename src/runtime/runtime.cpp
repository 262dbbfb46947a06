/*
 * Starts worker threads that each run the shared io_context, which a work guard keeps open while
 * no task is queued; shutdown stops the workers, then the blocking pool, and runs its steps once.
 */
#include "runtime/runtime.h"

#include <algorithm>
#include <string>

#include "shell/fatal.h"

namespace velmora::runtime {
namespace {

std::size_t effective_worker_count(std::size_t requested) {
  if (requested > 0) return requested;
  // hardware_concurrency may report 0, so the floor of 2 keeps the pool from being empty; a report
  // of 0 gives 2 workers.
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : keep_running_(boost::asio::make_work_guard(io_)),
      blocking_(std::max<std::size_t>(1, options.blocking_thread_count)) {
  const std::size_t count = effective_worker_count(options.worker_count);
  workers_.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    workers_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() { shutdown(); }

void Runtime::spawn(boost::asio::awaitable<void> task) {
  boost::asio::co_spawn(io_, std::move(task), [](std::exception_ptr failure) {
    if (!failure) return;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& error) {
      shell::fatal(std::string("task failed: ") + error.what());
    } catch (...) {
      shell::fatal("task failed");
    }
  });
}

void Runtime::stop_workers() {
  // Dropping the guard lets run return once the queue is empty; stop makes it return at once, so
  // suspended tasks are dropped.
  keep_running_.reset();
  io_.stop();
  for (auto& worker : workers_) {
    if (worker.joinable()) worker.join();
  }
}

void Runtime::shutdown() {
  if (is_shut_down_) return;
  is_shut_down_ = true;
  stop_workers();
  blocking_.stop();
  blocking_.join();
}

}  // namespace velmora::runtime
