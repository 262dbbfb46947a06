/*
 * Stands in for the shell's application and plug-in host, so a plug-in can be registered and
 * driven in a test without a window system. What the plug-in registers lands in public containers
 * that tests read directly. call and call_until_answered invoke a registered operation with a
 * Responder that stores its answer in shared state. emit and run_on_main_thread take one mutex
 * because they may be reached from other threads, but queued main-thread tasks run only when the
 * test calls run_main_thread_tasks, directly or through call_until_answered. FakeWindow records
 * each window action by name, and its refuses flag turns every recorded bool-returning action into
 * a failure.
 */
#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "runtime/runtime.h"
#include "shell/plugin.h"

namespace velmora::testing {

// A window that records what was done to it.
class FakeWindow : public shell::WindowHandle {
 public:
  std::string_view label() const override { return "main"; }
  bool show() override { return record("show"); }
  bool unminimize() override { return record("unminimize"); }
  bool set_focus() override { return record("set_focus"); }
  bool hide() override { return record("hide"); }
  bool minimize() override { return record("minimize"); }
  // The state flips before record runs and whatever refuses says, so a refused toggle still
  // changes what is_maximized reports.
  bool toggle_maximize() override {
    is_maximized_ = !is_maximized_;
    return record("toggle_maximize");
  }
  bool set_fullscreen(bool is_fullscreen) override {
    return record(is_fullscreen ? "fullscreen on" : "fullscreen off");
  }
  bool start_dragging() override { return record("start_dragging"); }
  bool is_maximized() const override { return is_maximized_; }
  bool is_minimized() const override { return false; }
  bool is_visible() const override { return true; }
  void request_close() override { record("request_close"); }

  std::vector<std::string> actions;
  bool refuses = false;

 private:
  // The action is appended before refuses is checked, so actions also lists the attempts that were
  // refused.
  bool record(std::string action) {
    actions.push_back(std::move(action));
    return !refuses;
  }
  bool is_maximized_ = false;
};

struct Answer {
  bool is_ok = false;
  nlohmann::ordered_json value;
};

struct EmittedEvent {
  std::string name;
  nlohmann::json payload;
};

// The application and plug-in host of the shell, without a window system: page operations are
// called directly, main-thread tasks wait in a queue until `run_main_thread_tasks`.
class FakePluginHost : public shell::AppHandle, public shell::PluginHost {
 public:
  // The label matches FakeWindow::label, so webview_window("main") finds the window.
  FakePluginHost() {
    context_.app.version = "0.6.1";
    context_.window.label = "main";
  }

  // shell::AppHandle
  const AppContext& context() const override { return context_; }
  const shell::SharedStates& states() const override { return states_; }
  // Gives null when a test has reset window or asks for another label.
  shell::WindowHandle* webview_window(std::string_view label) override {
    return window && window->label() == label ? window.get() : nullptr;
  }
  void exit(int) override {}
  void restart() override {}
  void emit(std::string_view event, const nlohmann::json& payload) override {
    std::lock_guard lock(mutex_);
    emitted.push_back({std::string(event), payload});
  }
  // Nothing runs these tasks on its own; they wait until run_main_thread_tasks.
  void run_on_main_thread(std::function<void()> task) override {
    std::lock_guard lock(mutex_);
    main_thread_tasks_.push_back(std::move(task));
  }
  runtime::Runtime& runtime() override { return runtime_; }

  // shell::PluginHost
  AppHandle& app() override { return *this; }
  void add_init_script(std::string script) override { init_scripts.push_back(std::move(script)); }
  // Registering a name a second time replaces the earlier operation.
  void add_page_operation(std::string name, shell::PageOperation operation) override {
    operations[std::move(name)] = std::move(operation);
  }
  void add_window_event_listener(shell::WindowEventListener listener) override {
    window_event_listeners.push_back(std::move(listener));
  }

  // Calls a page operation as the page would; the answer must come before it returns.
  Answer call(const std::string& name, const nlohmann::json& args = nlohmann::json::object()) {
    // Both are shared with the lambda, so the Responder stays valid even if the operation keeps it
    // after this call returns.
    auto answer = std::make_shared<Answer>();
    auto answered = std::make_shared<bool>(false);
    shell::Responder responder([answer, answered](bool is_ok, nlohmann::ordered_json value) {
      *answer = {is_ok, std::move(value)};
      *answered = true;
    });
    // map::at throws std::out_of_range for a name no plug-in registered.
    operations.at(name)(*this, args, responder);
    // An operation that answers later, from a queued task, ends up here; call_until_answered is
    // the one for those.
    if (!*answered) throw std::logic_error(name + " did not answer");
    return *answer;
  }

  // Calls a page operation whose answer may come later, from a main-thread task: runs those
  // tasks until it has come (for at most ten seconds).
  Answer call_until_answered(const std::string& name,
                             const nlohmann::json& args = nlohmann::json::object()) {
    auto answer = std::make_shared<Answer>();
    // Atomic because the answer may be stored on a worker thread while this thread polls it.
    auto answered = std::make_shared<std::atomic<bool>>(false);
    shell::Responder responder([answer, answered](bool is_ok, nlohmann::ordered_json value) {
      *answer = {is_ok, std::move(value)};
      answered->store(true);
    });
    operations.at(name)(*this, args, responder);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // Each round runs the queued tasks first and checks again before the deadline, so an answer
    // given by a task is seen without sleeping another millisecond.
    while (!answered->load()) {
      run_main_thread_tasks();
      if (answered->load()) break;
      if (std::chrono::steady_clock::now() > deadline) throw std::logic_error(name + " did not answer");
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return *answer;
  }

  // Every listener gets the same event and *window, in the order they were registered; window must
  // not be null.
  void deliver_window_event(shell::WindowEventKind kind) {
    shell::WindowEvent event(kind);
    for (const auto& listener : window_event_listeners) listener(*this, *window, event);
  }

  // The queue is swapped out under the lock and run without it, so a task can post more tasks
  // without deadlocking; those wait for the next call.
  void run_main_thread_tasks() {
    std::deque<std::function<void()>> tasks;
    {
      std::lock_guard lock(mutex_);
      tasks.swap(main_thread_tasks_);
    }
    for (auto& task : tasks) task();
  }

  // Public so tests can inspect or call what the plug-in registered.
  std::map<std::string, shell::PageOperation> operations;
  std::vector<std::string> init_scripts;
  std::vector<shell::WindowEventListener> window_event_listeners;
  std::vector<EmittedEvent> emitted;
  std::unique_ptr<FakeWindow> window = std::make_unique<FakeWindow>();

 private:
  AppContext context_;
  shell::SharedStates states_;
  std::mutex mutex_;
  std::deque<std::function<void()>> main_thread_tasks_;
  runtime::Runtime runtime_{runtime::RuntimeOptions{1, 1}};
};

}  // namespace velmora::testing
