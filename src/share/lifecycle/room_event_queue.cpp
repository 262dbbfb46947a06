/*
 * Lets any thread hand connection-change causes and an end signal to one coroutine that waits for
 * them with a timeout. The pushers append under the mutex and cancel the waiter's timer. `next`
 * first takes whatever is already queued. Otherwise it parks its timer in `waiting_`, sleeps until
 * the timer expires or is cancelled, and then takes again under the lock. Changes come out in push
 * order.
 */
#include "share/lifecycle/room_event_queue.h"

#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace velmora::share {
namespace {

// The timer's own executor runs the cancel, so that it never races the waiter's use of it.
void wake(const std::shared_ptr<boost::asio::steady_timer>& timer) {
  if (timer) boost::asio::post(timer->get_executor(), [timer] { timer->cancel(); });
}

}  // namespace

void RoomEventQueue::push_connection_change(std::string cause) {
  const std::lock_guard lock(mutex_);
  changes_.push_back(std::move(cause));
  // When no one waits, `waiting_` is null and the cause simply stays queued for the next call.
  wake(waiting_);
}

void RoomEventQueue::finish() {
  const std::lock_guard lock(mutex_);
  is_finished_ = true;
  wake(waiting_);
}

RoomEventQueue::Next RoomEventQueue::take_locked() {
  if (!changes_.empty()) {
    Next change{WaitResult::kConnectionChanged, std::move(changes_.front())};
    changes_.pop_front();
    return change;
  }
  // Queued changes drain before the end is reported, so a change pushed just before `finish` is
  // still delivered first. Every call after that returns kEnded.
  if (is_finished_) return {WaitResult::kEnded, {}};
  return {WaitResult::kTimedOut, {}};
}

boost::asio::awaitable<RoomEventQueue::Next> RoomEventQueue::next(std::chrono::milliseconds timeout) {
  // The expiry is fixed here, at construction, so the timeout counts from the call and not from
  // the moment the wait begins.
  auto timer = std::make_shared<boost::asio::steady_timer>(co_await boost::asio::this_coro::executor, timeout);
  {
    const std::lock_guard lock(mutex_);
    // The check and the registration share one lock. A push that lands between them either shows
    // up in this check or finds `waiting_` set and cuts the wait short.
    if (const Next ready = take_locked(); ready.result != WaitResult::kTimedOut) co_return ready;
    waiting_ = timer;
  }
  boost::system::error_code ignored;
  // Expiry and cancellation end in the same re-check below, so the error code is not needed.
  co_await timer->async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ignored));
  const std::lock_guard lock(mutex_);
  // Cleared before taking, so that a later push does not cancel a timer that no one waits on.
  waiting_.reset();
  co_return take_locked();
}

}  // namespace velmora::share
