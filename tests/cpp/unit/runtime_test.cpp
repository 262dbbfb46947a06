/*
 * Checks the coroutine runtime from outside. Each test spawns an awaitable and then waits on a
 * std::promise that the task fulfils, because the test thread is never one of the runtime's
 * threads. The tests cover three things: where blocking work runs and where the task resumes, how
 * an exception from blocking work reaches the task, and whether a task suspended on a timer
 * occupies a worker. A last test checks that shutdown followed by destruction destroys a suspended
 * task's frame and everything it holds.
 */
#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <future>
#include <set>
#include <stdexcept>

namespace velmora::runtime {
namespace {

using boost::asio::awaitable;

TEST(RuntimeTest, BlockingWorkRunsOffTheWorkersAndResumesOnAWorker) {
  Runtime runtime(RuntimeOptions{2, 1});
  // The tuple carries the thread before the blocking call, the thread that ran it and the thread
  // after resuming, plus a fixed 42 that shows the task ran to its end.
  std::promise<std::tuple<std::thread::id, std::thread::id, std::thread::id, int>> seen;
  // Coroutine lambdas take what they use as parameters: the lambda object itself is gone once
  // the task is spawned.
  runtime.spawn([](Runtime& rt, auto& result) -> awaitable<void> {
    const auto before = std::this_thread::get_id();
    const auto blocking_thread =
        co_await rt.run_blocking([] { return std::this_thread::get_id(); });
    result.set_value({before, blocking_thread, std::this_thread::get_id(), 42});
  }(runtime, seen));
  // get() blocks the test thread until the task sets the value, so a task that never finishes
  // hangs here instead of failing.
  const auto [before, blocking_thread, after, value] = seen.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_NE(blocking_thread, before);
  // The test does not require after to equal before, only that neither is the blocking thread.
  EXPECT_NE(blocking_thread, after);
  // The task's first part ran on a thread other than the caller's, so spawn does not run the task
  // inline.
  EXPECT_NE(before, std::this_thread::get_id());
}

TEST(RuntimeTest, AFailureOfBlockingWorkIsRethrownInTheTask) {
  Runtime runtime(RuntimeOptions{1, 1});
  std::promise<std::string> caught;
  runtime.spawn([](Runtime& rt, std::promise<std::string>& result) -> awaitable<void> {
    try {
      // The declared int return gives run_blocking a result type even though the body only throws.
      co_await rt.run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
      result.set_value("no failure");
    } catch (const std::runtime_error& error) {
      result.set_value(error.what());
    }
  }(runtime, caught));
  // The message crosses back through the awaited result, and the catch inside the coroutine still
  // matches std::runtime_error.
  EXPECT_EQ(caught.get_future().get(), "disk gone");
}

TEST(RuntimeTest, AWaitingTaskLeavesTheWorkersFree) {
  // One worker: the timer's wait must not hold it.
  Runtime runtime(RuntimeOptions{1, 1});
  std::promise<void> timer_done;
  std::promise<void> other_done;
  runtime.spawn([](Runtime& rt, std::promise<void>& done) -> awaitable<void> {
    boost::asio::steady_timer timer(rt.executor(), std::chrono::milliseconds(50));
    co_await timer.async_wait(boost::asio::use_awaitable);
    done.set_value();
  }(runtime, timer_done));
  runtime.spawn([](std::promise<void>& done) -> awaitable<void> {
    done.set_value();
    co_return;
  }(other_done));
  auto other = other_done.get_future();
  auto timer = timer_done.get_future();
  // Each future gets five seconds, so the check tolerates slow scheduling and fails only if a task
  // never completes.
  EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(timer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(RuntimeTest, ShutdownDropsSuspendedTasks) {
  auto runtime = std::make_unique<Runtime>(RuntimeOptions{2, 1});
  auto alive = std::make_shared<int>(0);
  // held is taken by value, so the coroutine frame owns one reference and alive.use_count() shows
  // whether that frame still exists.
  runtime->spawn([](Runtime& rt, std::shared_ptr<int> held) -> awaitable<void> {
    boost::asio::steady_timer timer(rt.executor(), std::chrono::hours(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
    ++*held;
  }(*runtime, alive));
  runtime->shutdown();
  runtime.reset();
  // A count of 1 means only alive is left: the frame suspended on the hour-long timer was
  // destroyed, not kept.
  EXPECT_EQ(alive.use_count(), 1);
}

}  // namespace
}  // namespace velmora::runtime
