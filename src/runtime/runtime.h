#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cstddef>
#include <exception>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace velmora::runtime {

struct RuntimeOptions {
  // Threads that run tasks; 0 takes the number of processors (at least 2).
  std::size_t worker_count = 0;
  // Threads for blocking work (file, network and window-system calls that wait).
  std::size_t blocking_thread_count = 8;
};

// The program's asynchronous runtime: an io_context run by a pool of worker threads, plus a
// separate pool for blocking work. Started once by the shell and kept for the life of the process.
//
// Thread affinity:
// - Tasks spawned with `spawn` (and the coroutines they await) run on the worker threads, in no
//   fixed order and possibly on a different worker after each suspension. They must not block:
//   anything that waits on the system goes through `run_blocking`.
// - Work given to `run_blocking` runs on a blocking-pool thread; the awaiting coroutine resumes
//   on a worker thread with its result.
// - Timers (boost::asio::steady_timer on `executor()`) complete on the worker threads.
// - The main (window) thread never runs runtime work; tasks reach it only by posting to the shell.
class Runtime {
 public:
  using Executor = boost::asio::io_context::executor_type;

  explicit Runtime(RuntimeOptions options = {});
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  Executor executor() noexcept { return io_.get_executor(); }

  // Starts a coroutine as a detached task on the workers: nothing waits for it or cancels it. An
  // exception that escapes it is a broken invariant and ends the process.
  void spawn(boost::asio::awaitable<void> task);

  // Runs `work` on the blocking pool and resumes the awaiting coroutine on a worker with its
  // result; an exception thrown by `work` is rethrown in the coroutine.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> run_blocking(F work) {
    return run_with([this](auto job) { boost::asio::post(blocking_, std::move(job)); },
                    std::move(work));
  }

  // The same on a thread of its own, for work that may wait without end (a request to a server
  // that never answers): it holds no thread of the shared pools while it waits. Nothing joins
  // the thread; the process may end while it runs.
  template <class F>
  boost::asio::awaitable<std::invoke_result_t<F&>> run_on_own_thread(F work) {
    return run_with([](auto job) { std::thread(std::move(job)).detach(); }, std::move(work));
  }

  // Stops the workers and joins them; suspended tasks are dropped. Work on the blocking pool or
  // on threads of its own is not waited for. Called by the shell once its event loop has ended,
  // just before the process ends.
  void stop_workers();

  // Stops the workers and the blocking pool and joins their threads. The destructor calls it.
  void shutdown();

 private:
  // Runs `work` where `launch` puts a job and resumes the awaiting coroutine on a worker.
  template <class Launch, class F>
  static boost::asio::awaitable<std::invoke_result_t<F&>> run_with(Launch launch, F work);

  boost::asio::io_context io_;
  boost::asio::executor_work_guard<Executor> keep_running_;
  boost::asio::thread_pool blocking_;
  std::vector<std::thread> workers_;
  bool is_shut_down_ = false;
};

template <class Launch, class F>
boost::asio::awaitable<std::invoke_result_t<F&>> Runtime::run_with(Launch launch, F work) {
  using Result = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<Result>) {
    auto initiation = [launch, work = std::move(work)](auto handler) mutable {
      launch([work = std::move(work), handler = std::move(handler)]() mutable {
        std::exception_ptr failure;
        try {
          work();
        } catch (...) {
          failure = std::current_exception();
        }
        auto resume_on = boost::asio::get_associated_executor(handler);
        boost::asio::post(resume_on, [handler = std::move(handler), failure]() mutable {
          std::move(handler)(failure);
        });
      });
    };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                   void(std::exception_ptr)>(
        std::move(initiation), boost::asio::use_awaitable);
  } else {
    static_assert(std::is_default_constructible_v<Result>,
                  "run_blocking needs a default-constructible result");
    auto initiation = [launch, work = std::move(work)](auto handler) mutable {
      launch([work = std::move(work), handler = std::move(handler)]() mutable {
        std::exception_ptr failure;
        Result result{};
        try {
          result = work();
        } catch (...) {
          failure = std::current_exception();
        }
        auto resume_on = boost::asio::get_associated_executor(handler);
        boost::asio::post(resume_on, [handler = std::move(handler), failure,
                                      result = std::move(result)]() mutable {
          std::move(handler)(failure, std::move(result));
        });
      });
    };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&,
                                                   void(std::exception_ptr, Result)>(
        std::move(initiation), boost::asio::use_awaitable);
  }
}

}  // namespace velmora::runtime
