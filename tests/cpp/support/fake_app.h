#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "runtime/runtime.h"
#include "shell/app_handle.h"
#include "shell/responder.h"

namespace velmora::testing {

// An application without a window system: a real runtime, and a "main thread" that is whichever
// test thread calls run_main_until.
class FakeApp : public shell::AppHandle {
 public:
  FakeApp() : runtime_(runtime::RuntimeOptions{2, 2}) {}
  ~FakeApp() override { runtime_.shutdown(); }

  AppContext context_data;
  shell::SharedStates state_data;
  std::vector<std::pair<std::string, nlohmann::json>> emitted;  // main thread only

  const AppContext& context() const override { return context_data; }
  const shell::SharedStates& states() const override { return state_data; }
  shell::WindowHandle* webview_window(std::string_view /*label*/) override { return nullptr; }
  void exit(int /*code*/) override {}
  void restart() override {}
  void emit(std::string_view event, const nlohmann::json& payload) override {
    run_on_main_thread([this, name = std::string(event), payload] { emitted.emplace_back(name, payload); });
  }
  void run_on_main_thread(std::function<void()> task) override {
    {
      std::lock_guard lock(mutex_);
      main_tasks_.push_back(std::move(task));
    }
    wake_.notify_all();
  }
  runtime::Runtime& runtime() override { return runtime_; }

  // Runs posted main-thread tasks on the calling thread until `done` holds (checked between
  // tasks) or the time limit passes. Returns whether `done` held.
  bool run_main_until(const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::function<void()> task;
      {
        // Short waits: answers given on workers do not pass through this queue.
        std::unique_lock lock(mutex_);
        if (!wake_.wait_for(lock, std::chrono::milliseconds(1),
                            [this] { return !main_tasks_.empty(); })) {
          continue;
        }
        task = std::move(main_tasks_.front());
        main_tasks_.pop_front();
      }
      task();
    }
    return true;
  }

 private:
  runtime::Runtime runtime_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> main_tasks_;
};

// The answers a responder gave, from any thread.
class AnswerLog {
 public:
  struct Answer {
    bool is_ok = false;
    nlohmann::ordered_json value;
    std::thread::id thread;
  };

  shell::Responder responder() {
    return shell::Responder([this](bool is_ok, nlohmann::ordered_json value) {
      {
        std::lock_guard lock(mutex_);
        answers_.push_back({is_ok, std::move(value), std::this_thread::get_id()});
      }
      changed_.notify_all();
    });
  }

  // Waits for the first answer; nothing when none came in time.
  std::optional<Answer> wait(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [this] { return !answers_.empty(); })) return std::nullopt;
    return answers_.front();
  }

  std::size_t count() {
    std::lock_guard lock(mutex_);
    return answers_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Answer> answers_;
};

}  // namespace velmora::testing
