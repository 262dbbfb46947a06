#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace velmora::share {

// What the room reports to the share: its connection left the connected state (reconnecting or
// disconnected), with the cause as the room client words it. The cause is empty when the change
// was asked for (our own close) and names the failure otherwise: the share's end says it.
class RoomEventQueue {
 public:
  enum class WaitResult { kConnectionChanged, kEnded, kTimedOut };
  struct Next {
    WaitResult result = WaitResult::kTimedOut;
    std::string cause;
  };

  // Any thread.
  void push_connection_change(std::string cause);
  // The room is gone: nothing follows. Any thread.
  void finish();

  // The next change, the end of the stream, or nothing within `timeout`. One waiter at a time.
  boost::asio::awaitable<Next> next(std::chrono::milliseconds timeout);

 private:
  // Takes what is there; kTimedOut when nothing is. Holds the lock.
  Next take_locked();

  std::mutex mutex_;
  std::deque<std::string> changes_;
  bool is_finished_ = false;
  // The waiter's timer while it waits; an arriving change cuts its wait short.
  std::shared_ptr<boost::asio::steady_timer> waiting_;
};

}  // namespace velmora::share
