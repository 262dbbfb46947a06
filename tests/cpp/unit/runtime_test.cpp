#include "runtime/runtime.h"

#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>
#include <set>
#include <stdexcept>

namespace velmora::runtime {
namespace {

using boost::asio::awaitable;

TEST(RuntimeTest, BlockingWorkRunsOffTheWorkersAndResumesOnAWorker) {
  Runtime runtime(RuntimeOptions{2, 1});
  std::promise<std::tuple<std::thread::id, std::thread::id, std::thread::id, int>> seen;
  // Coroutine lambdas take what they use as parameters: the lambda object itself is gone once
  // the task is spawned.
  runtime.spawn([](Runtime& rt, auto& result) -> awaitable<void> {
    const auto before = std::this_thread::get_id();
    const auto blocking_thread =
        co_await rt.run_blocking([] { return std::this_thread::get_id(); });
    result.set_value({before, blocking_thread, std::this_thread::get_id(), 42});
  }(runtime, seen));
  const auto [before, blocking_thread, after, value] = seen.get_future().get();
  EXPECT_EQ(value, 42);
  EXPECT_NE(blocking_thread, before);
  EXPECT_NE(blocking_thread, after);
  EXPECT_NE(before, std::this_thread::get_id());
}

TEST(RuntimeTest, AFailureOfBlockingWorkIsRethrownInTheTask) {
  Runtime runtime(RuntimeOptions{1, 1});
  std::promise<std::string> caught;
  runtime.spawn([](Runtime& rt, std::promise<std::string>& result) -> awaitable<void> {
    try {
      co_await rt.run_blocking([]() -> int { throw std::runtime_error("disk gone"); });
      result.set_value("no failure");
    } catch (const std::runtime_error& error) {
      result.set_value(error.what());
    }
  }(runtime, caught));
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
  EXPECT_EQ(other.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(timer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
}

TEST(RuntimeTest, ForEachBlockingRunsEveryJobOnceAcrossThreads) {
  Runtime runtime(RuntimeOptions{1, 4});
  std::vector<std::atomic<int>> runs(200);
  std::mutex mutex;
  std::set<std::thread::id> threads;
  runtime.for_each_blocking(runs.size(), [&](std::size_t index) {
    runs[index].fetch_add(1);
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    const std::lock_guard lock(mutex);
    threads.insert(std::this_thread::get_id());
  });
  for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
  EXPECT_GT(threads.size(), 1u);
}

// A listing runs on the blocking pool and spreads its thumbnails over the same pool: with every
// other pool thread held, the caller still gets through all its jobs alone.
TEST(RuntimeTest, ForEachBlockingFinishesWhileThePoolIsBusy) {
  // Declared before the runtime, so that they outlive every task of it.
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  std::promise<void> holder_done;
  std::promise<int> finished;
  Runtime runtime(RuntimeOptions{1, 2});
  // One pool thread waits for `release`...
  runtime.spawn([](Runtime& rt, const std::shared_future<void>& hold,
                   std::promise<void>& done) -> awaitable<void> {
    co_await rt.run_blocking([&hold] { hold.wait(); });
    done.set_value();
  }(runtime, released, holder_done));
  // ...while the other one runs the fan-out.
  runtime.spawn([](Runtime& rt, std::promise<int>& result) -> awaitable<void> {
    const int total = co_await rt.run_blocking([&rt] {
      std::atomic<int> sum = 0;
      rt.for_each_blocking(50, [&](std::size_t index) { sum += static_cast<int>(index); });
      return sum.load();
    });
    result.set_value(total);
  }(runtime, finished));
  auto total = finished.get_future();
  EXPECT_EQ(total.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  release.set_value();
  holder_done.get_future().wait();
  EXPECT_EQ(total.get(), 49 * 50 / 2);
}

TEST(RuntimeTest, ForEachBlockingRethrowsAJobsFailureAfterAllEnded) {
  Runtime runtime(RuntimeOptions{1, 3});
  std::atomic<int> ended = 0;
  EXPECT_THROW(runtime.for_each_blocking(20,
                                         [&](std::size_t index) {
                                           ended += 1;
                                           if (index == 7) throw std::runtime_error("bad image");
                                         }),
               std::runtime_error);
  EXPECT_EQ(ended.load(), 20);
}

TEST(RuntimeTest, ShutdownDropsSuspendedTasks) {
  auto runtime = std::make_unique<Runtime>(RuntimeOptions{2, 1});
  auto alive = std::make_shared<int>(0);
  runtime->spawn([](Runtime& rt, std::shared_ptr<int> held) -> awaitable<void> {
    boost::asio::steady_timer timer(rt.executor(), std::chrono::hours(1));
    co_await timer.async_wait(boost::asio::use_awaitable);
    ++*held;
  }(*runtime, alive));
  runtime->shutdown();
  runtime.reset();
  EXPECT_EQ(alive.use_count(), 1);
}

}  // namespace
}  // namespace velmora::runtime
