/*
 * Runs posted tasks on one background thread, in posting order, from a queue guarded by a mutex.
 * post and the destructor wake the thread through the condition variable, and the destructor then
 * joins it.
 */
#include "shortcuts/serial_worker.h"

#include <utility>

namespace velmora::shortcuts {

SerialWorker::SerialWorker() : thread_([this] { run(); }) {}

SerialWorker::~SerialWorker() {
  {
    std::lock_guard lock(mutex_);
    is_stopping_ = true;
  }
  changed_.notify_one();
  thread_.join();
}

void SerialWorker::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  changed_.notify_one();
}

void SerialWorker::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return is_stopping_ || !tasks_.empty(); });
      // run returns only once the queue is empty, so stopping still runs every task already
      // posted.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    task();
  }
}

}  // namespace velmora::shortcuts
