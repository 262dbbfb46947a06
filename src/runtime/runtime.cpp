#include "runtime/runtime.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "shell/fatal.h"

namespace velmora::runtime {
namespace {

std::size_t effective_worker_count(std::size_t requested) {
  if (requested > 0) return requested;
  return std::max<std::size_t>(2, std::thread::hardware_concurrency());
}

}  // namespace

Runtime::Runtime(RuntimeOptions options)
    : keep_running_(boost::asio::make_work_guard(io_)),
      blocking_(std::max<std::size_t>(1, options.blocking_thread_count)),
      blocking_thread_count_(std::max<std::size_t>(1, options.blocking_thread_count)) {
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

void Runtime::for_each_blocking(std::size_t count, const std::function<void(std::size_t)>& job) {
  // Shared with the helpers posted to the pool: one that starts after every job is taken only
  // looks at the counter, so the state outlives the call but `job` is never touched late.
  struct Progress {
    explicit Progress(std::size_t total, const std::function<void(std::size_t)>& work)
        : count(total), job(&work) {}
    const std::size_t count;
    const std::function<void(std::size_t)>* job;
    std::atomic<std::size_t> next{0};
    std::mutex mutex;
    std::condition_variable all_done;
    std::size_t done = 0;
    std::exception_ptr failure;
  };
  if (count == 0) return;
  auto progress = std::make_shared<Progress>(count, job);
  const auto take_jobs = [progress] {
    for (;;) {
      const std::size_t index = progress->next.fetch_add(1);
      if (index >= progress->count) return;
      std::exception_ptr failure;
      try {
        (*progress->job)(index);
      } catch (...) {
        failure = std::current_exception();
      }
      const std::lock_guard lock(progress->mutex);
      if (failure && !progress->failure) progress->failure = failure;
      if (++progress->done == progress->count) progress->all_done.notify_all();
    }
  };
  const std::size_t helpers = std::min(count - 1, blocking_thread_count_);
  for (std::size_t i = 0; i < helpers; ++i) boost::asio::post(blocking_, take_jobs);
  take_jobs();
  std::unique_lock lock(progress->mutex);
  progress->all_done.wait(lock, [&] { return progress->done == progress->count; });
  if (progress->failure) std::rethrow_exception(progress->failure);
}

void Runtime::stop_workers() {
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
