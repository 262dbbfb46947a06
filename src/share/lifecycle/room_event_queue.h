#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>

namespace velmora::share {

enum class RoomEventKind {
  // The connection went to reconnecting or disconnected.
  kConnectionStateChanged,
  // Anything else the room reports (participants, tracks, speakers ...).
  kOther,
};

// The room's events as the room client's threads report them, read by one watcher task.
class RoomEventQueue {
 public:
  enum class WaitResult { kEvent, kEnded, kTimedOut };
  struct Next {
    WaitResult result = WaitResult::kTimedOut;
    RoomEventKind kind = RoomEventKind::kOther;
  };

  // Any thread.
  void push(RoomEventKind kind);
  // The room is gone: no event follows. Any thread.
  void finish();

  // The next event, the end of the stream, or nothing within `timeout`. One waiter at a time.
  boost::asio::awaitable<Next> next(std::chrono::milliseconds timeout);

 private:
  // Takes what is there; kTimedOut when nothing is. Holds the lock.
  Next take_locked();

  std::mutex mutex_;
  std::deque<RoomEventKind> events_;
  bool is_finished_ = false;
  // The waiter's timer while it waits; an arriving event cuts its wait short.
  std::shared_ptr<boost::asio::steady_timer> waiting_;
};

}  // namespace velmora::share
