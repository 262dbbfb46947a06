/*
 * Runs one participant's signalling WebSocket on its own io_context thread. join spawns the run
 * coroutine, starts the thread and blocks on a promise until the join succeeds or is given up.
 * After a successful join, run reads messages and hands each to dispatch, while ping_until_end and
 * watch_silence keep the link checked. Sends from other threads are posted onto the thread and
 * drained in order by a single write_queued coroutine. The flags is_writing_, is_closing_ and
 * is_ended_ and the text end_error_ are shared by these coroutines on that thread; begin_close
 * starts an agreed end, fail an abrupt one, and both end with the reader returning so that run
 * tears everything down and calls on_closed.
 */
#include "room/signal_connection.h"

#include <pthread.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/error.hpp>
#include <algorithm>
#include <exception>
#include <future>

#include "room/signal_socket.h"

namespace velmora::room {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::use_awaitable;

// How long our closing handshake may take before the socket is dropped.
constexpr auto kCloseTimeout = std::chrono::seconds(2);

// Wall-clock milliseconds: each ping carries this value and its pong echoes it back, so the round
// trip is measured against the same clock.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Lets std::visit in dispatch take one lambda per message kind.
template <class... Handlers>
struct Overloaded : Handlers... {
  using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

}  // namespace

SignalConnection::SignalConnection(PassKey, SignalOptions options, SignalHandlers handlers)
    : options_(std::move(options)), handlers_(std::move(handlers)) {}

std::variant<std::unique_ptr<SignalConnection>, std::string> SignalConnection::join(
    const std::string& url, const std::string& token, const SignalOptions& options,
    SignalHandlers handlers) {
  auto join_url = make_join_url(url, token, options.query);
  if (const auto* error = std::get_if<std::string>(&join_url)) return *error;

  auto connection = std::make_unique<SignalConnection>(PassKey{}, options, std::move(handlers));
  // The promise lives on this frame and the lambda captures it by reference; this holds because
  // outcome.get() waits before return, and run calls report_join exactly once on each of its
  // paths.
  std::promise<JoinOutcome> joined;
  std::future<JoinOutcome> outcome = joined.get_future();
  asio::co_spawn(
      connection->io_,
      connection->run(std::get<JoinUrl>(std::move(join_url)),
                      [&joined](JoinOutcome result) { joined.set_value(std::move(result)); }),
      asio::detached);
  // The thread captures the object, not the unique_ptr that is moved out on return; the heap
  // object keeps its address.
  SignalConnection& self = *connection;
  connection->thread_ = std::thread([&self] {
    pthread_setname_np(pthread_self(), "room-signal");
    self.io_.run();
  });
  // Blocks the caller until run reports; on success the thread goes on reading and pinging.
  JoinOutcome result = outcome.get();
  if (auto* failure = std::get_if<JoinFailure>(&result)) {
    // The thread ends by itself once the last attempt is given up.
    connection->thread_.join();
    return std::move(failure->error);
  }
  return connection;
}

SignalConnection::~SignalConnection() {
  // close posts the agreed end and joins the thread; only when this runs on the thread itself does
  // thread_ stay joinable.
  close();
  // Destroyed by a handler on its own thread: the thread would go on inside a freed object.
  if (thread_.joinable()) std::terminate();
}

// Each send encodes on the caller's thread; only the bytes cross to the io thread.
void SignalConnection::send_offer(const SessionDescription& offer) {
  post_write(encode_offer(offer));
}
void SignalConnection::send_answer(const SessionDescription& answer) {
  post_write(encode_answer(answer));
}
void SignalConnection::send_trickle(const IceCandidate& candidate) {
  post_write(encode_trickle(candidate));
}
void SignalConnection::send_add_track(const AddTrack& track) {
  post_write(encode_add_track(track));
}

void SignalConnection::close() {
  // Returns at once when the thread was already joined (a failed join, or a second close), and on
  // the io thread itself, where join would wait on itself.
  if (!thread_.joinable() || thread_.get_id() == std::this_thread::get_id()) return;
  // begin_close(true) queues our leave ahead of the closing handshake; join then waits until run
  // has torn down.
  asio::post(io_, [this] { begin_close(true); });
  thread_.join();
}

void SignalConnection::post_write(std::string bytes) {
  // queue_write must run on the io thread, which alone touches outgoing_ and the flags.
  asio::post(io_, [this, bytes = std::move(bytes)]() mutable { queue_write(std::move(bytes)); });
}

asio::awaitable<void> SignalConnection::run(JoinUrl url,
                                            std::function<void(JoinOutcome)> report_join) {
  JoinOutcome outcome;
  // An exception from the retries becomes a JoinFailure, so the caller blocked in join always gets
  // an answer.
  try {
    outcome = co_await join_with_retries(url);
  } catch (const std::exception& error) {
    outcome = JoinFailure{std::string("the join failed: ") + error.what()};
  }
  if (std::holds_alternative<JoinFailure>(outcome)) {
    // Marked ended before the caller wakes, so writes posted later are dropped and the thread can
    // run out of work.
    is_ended_ = true;
    report_join(std::move(outcome));
    co_return;
  }
  // Stored before report_join wakes the caller, so join_info() read after join returns sees it.
  join_info_ = std::get<JoinInfo>(outcome);
  report_join(std::move(outcome));

  // A zero interval means the server wants no pings.
  if (join_info_.ping_interval_s > 0) asio::co_spawn(io_, ping_until_end(), asio::detached);
  // Armed before the first read, so a server that goes quiet right after the join is noticed too.
  watch_silence();
  std::string error;
  try {
    error = co_await read_until_end();
  } catch (const std::exception& thrown) {
    error = std::string("the connection failed: ") + thrown.what();
  }

  // From here queue_write and begin_close do nothing; cancelling the three timers and dropping the
  // socket ends the ping loop, the writer and any timer wait, so io_.run can return. The text is
  // empty when the end was our close or the server's leave.
  is_ended_ = true;
  ping_timer_.cancel();
  silence_timer_.cancel();
  close_timer_.cancel();
  socket_->abort();
  if (handlers_.on_closed) handlers_.on_closed(error);
}

asio::awaitable<SignalConnection::JoinOutcome> SignalConnection::join_with_retries(
    const JoinUrl& url) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + options_.join_deadline;
  for (int attempt = 0;; ++attempt) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // Last chance when what remains fits one attempt at most. Example with deadline 12000 ms,
    // timeout 10000 ms and delay 500 ms: the first attempt gets 10000 ms; if it times out, 1500 ms
    // remain after the pause, so the second attempt gets 1500 ms and is the last.
    const bool is_last_chance = left <= options_.join_timeout;
    JoinOutcome outcome = co_await join_once(url, std::min(options_.join_timeout, left));
    auto* failure = std::get_if<JoinFailure>(&outcome);
    if (failure != nullptr && failure->is_timed_out && is_last_chance) {
      // The last attempt's own timeout is shortened, so the message names the whole deadline and
      // the attempt count instead.
      failure->error = "the server at " + url.host + ":" + url.port + " did not answer the join within " +
                       std::to_string(options_.join_deadline.count()) + " ms (" + std::to_string(attempt + 1) +
                       (attempt == 0 ? " attempt)" : " attempts)");
    }
    // Stops on success, on a refusal that asking again cannot change, after join_retries retries
    // (join_retries + 1 attempts), or when the pause alone would reach the deadline.
    if (failure == nullptr || failure->is_final || attempt >= options_.join_retries ||
        Clock::now() + options_.retry_delay >= deadline)
      co_return outcome;
    asio::steady_timer pause(io_, options_.retry_delay);
    co_await pause.async_wait(use_awaitable);
  }
}

asio::awaitable<SignalConnection::JoinOutcome> SignalConnection::join_once(const JoinUrl& url,
                                                                          std::chrono::milliseconds timeout) {
  // Each attempt gets a new socket, which destroys the one of the previous attempt.
  socket_ = make_signal_socket(io_, url.is_tls, options_.max_message_bytes);
  // Past the deadline the socket is dropped, which fails whatever step the attempt is at.
  auto is_timed_out = std::make_shared<bool>(false);
  asio::steady_timer deadline(io_, timeout);
  deadline.async_wait([this, is_timed_out](const boost::system::error_code& error) {
    // A cancelled wait means the attempt ended first; the socket is left alone.
    if (error) return;
    *is_timed_out = true;
    socket_->abort();
  });
  const std::string where = url.host + ":" + url.port;
  bool is_open = false;
  try {
    co_await socket_->open(url);
    // Tells a failed connect apart from a connection that broke afterwards, in the error text.
    is_open = true;
    for (;;) {
      boost::beast::flat_buffer buffer;
      if (!co_await socket_->read(buffer)) {
        co_return JoinFailure{"the server at " + where +
                              " answered the join with text, not a signalling message"};
      }
      const auto* data = static_cast<const std::uint8_t*>(buffer.data().data());
      ServerMessage message = decode_server_message({data, buffer.size()});
      if (auto* info = std::get_if<JoinInfo>(&message)) co_return std::move(*info);
      if (const auto* leave = std::get_if<LeaveNotice>(&message)) {
        // Marked final: a server that refuses the join is not asked again.
        co_return JoinFailure{"the server refused the join: " + leave->reason, true};
      }
      if (const auto* malformed = std::get_if<MalformedMessage>(&message)) {
        co_return JoinFailure{"the server at " + where + " sent " + malformed->error};
      }
      // Anything else before the join answer is of no use yet.
    }
  } catch (const UpgradeRefused& refused) {
    // A refused token or room stays refused; a busy or failing server may take us next time.
    co_return JoinFailure{refused.what(), refused.status() >= 400 && refused.status() < 500};
  } catch (const boost::system::system_error& error) {
    // Checked first: after our abort the pending step fails with an ordinary socket error, and
    // only the flag shows the deadline caused it.
    if (*is_timed_out) {
      co_return JoinFailure{"the server at " + where + " did not answer the join within " +
                                std::to_string(timeout.count()) + " ms",
                            false, true};
    }
    if (error.code() == websocket::error::message_too_big) {
      co_return JoinFailure{"the server at " + where + " sent a message longer than " +
                            std::to_string(options_.max_message_bytes) + " bytes"};
    }
    if (is_open) {
      co_return JoinFailure{"the connection to " + where + " broke during the join: " + error.code().message()};
    }
    co_return JoinFailure{"cannot connect to " + where + ": " + error.code().message()};
  }
}

asio::awaitable<std::string> SignalConnection::read_until_end() {
  for (;;) {
    boost::beast::flat_buffer buffer;
    bool is_binary = false;
    try {
      is_binary = co_await socket_->read(buffer);
    } catch (const boost::system::system_error& error) {
      // After fail, or while we close, the read error comes from our own abort or the closing
      // handshake, so the recorded reason is returned; it is empty for an agreed end.
      if (!end_error_.empty() || is_closing_) co_return end_error_;
      if (error.code() == websocket::error::closed) co_return "the server closed the connection";
      if (error.code() == websocket::error::message_too_big) {
        co_return "the server sent a message longer than " +
            std::to_string(options_.max_message_bytes) + " bytes";
      }
      co_return "the connection to the server broke: " + error.code().message();
    }
    // Whatever arrives shows that the server is alive.
    watch_silence();
    if (!is_binary) co_return "the server sent text, not a signalling message";
    const auto* data = static_cast<const std::uint8_t*>(buffer.data().data());
    // dispatch returns false only for a malformed message, with end_error_ already set.
    if (!dispatch(decode_server_message({data, buffer.size()}))) co_return end_error_;
  }
}

bool SignalConnection::dispatch(ServerMessage message) {
  // Skips empty handlers, which drops their messages.
  const auto call = [](const auto& handler, const auto& value) {
    if (handler) handler(value);
  };
  return std::visit(Overloaded{
                        [&](const ServerOffer& offer) {
                          return call(handlers_.on_offer, offer.description), true;
                        },
                        [&](const ServerAnswer& answer) {
                          return call(handlers_.on_answer, answer.description), true;
                        },
                        [&](const IceCandidate& candidate) {
                          return call(handlers_.on_trickle, candidate), true;
                        },
                        [&](const PublishedTrack& track) {
                          return call(handlers_.on_track_published, track), true;
                        },
                        [&](const ParticipantUpdate& update) {
                          return call(handlers_.on_participant_update, update.participants), true;
                        },
                        [&](const LeaveNotice& leave) {
                          call(handlers_.on_leave, leave);
                          // No leave of ours: the server already ended the session. The reader
                          // keeps going until the handshake completes and its read fails.
                          begin_close(false);
                          return true;
                        },
                        [&](const Pong& pong) {
                          // A pong without a timestamp leaves the round trip unchanged. A ping at
                          // 1000 ms answered at 1042 ms gives 42; a negative difference becomes 0.
                          if (pong.ping_timestamp_ms > 0)
                            rtt_ms_ = std::max<std::int64_t>(0, now_ms() - pong.ping_timestamp_ms);
                          return true;
                        },
                        // A second join answer or a kind we do not use.
                        [](const JoinInfo&) { return true; },
                        [](const IgnoredMessage&) { return true; },
                        [&](const MalformedMessage& malformed) {
                          end_error_ = "the server sent " + malformed.error;
                          return false;
                        },
                    },
                    message);
}

asio::awaitable<void> SignalConnection::ping_until_end() {
  while (!is_ended_ && !is_closing_) {
    ping_timer_.expires_after(std::chrono::seconds(join_info_.ping_interval_s));
    boost::system::error_code error;
    // redirect_error lets run's cancel end the loop without an exception.
    co_await ping_timer_.async_wait(asio::redirect_error(use_awaitable, error));
    if (error || is_ended_ || is_closing_) break;
    // The round trip from the latest pong rides on the next ping.
    for (std::string& ping : encode_pings(now_ms(), rtt_ms_)) queue_write(std::move(ping));
  }
}

void SignalConnection::watch_silence() {
  if (join_info_.ping_timeout_s == 0 || is_ended_) return;
  // Every message re-arms the timer, cancelling the previous wait. With a 15 s timeout, the timer
  // fires only after 15 s without any message.
  silence_timer_.expires_after(std::chrono::seconds(join_info_.ping_timeout_s));
  silence_timer_.async_wait([this](const boost::system::error_code& error) {
    // The error is set when the wait was re-armed or cancelled.
    if (error) return;
    fail("the server has not answered for " + std::to_string(join_info_.ping_timeout_s) + " s");
  });
}

void SignalConnection::queue_write(std::string bytes) {
  // Once closing has begun or the connection has ended, new sends are dropped.
  if (is_ended_ || is_closing_) return;
  outgoing_.push_back(std::move(bytes));
  start_writer();
}

void SignalConnection::start_writer() {
  // Set before the writer first runs, so that one writer drains the queue.
  if (is_writing_) return;
  is_writing_ = true;
  asio::co_spawn(io_, write_queued(), asio::detached);
}

asio::awaitable<void> SignalConnection::write_queued() {
  try {
    // Messages queued while a write is pending join this same queue and go out in order.
    while (!outgoing_.empty() && !is_ended_) {
      const std::string bytes = std::move(outgoing_.front());
      outgoing_.pop_front();
      co_await socket_->write(bytes);
    }
    // The closing handshake follows the queued messages, so our leave goes out before the close
    // frame.
    if (is_closing_ && !is_ended_) co_await socket_->close();
  } catch (const boost::system::system_error&) {
    // The reader meets the same failure and ends the connection.
  }
  // After a failed write the rest of the queue is dropped; clearing is_writing_ lets a later
  // queue_write start a new writer.
  outgoing_.clear();
  is_writing_ = false;
}

void SignalConnection::begin_close(bool is_leave_sent) {
  if (is_closing_ || is_ended_) return;
  // Pushed before is_closing_ is set, so the writer sends it before the handshake.
  if (is_leave_sent) outgoing_.push_back(encode_leave());
  is_closing_ = true;
  start_writer();
  // Bounds the handshake: if the server never answers, the abort fails the pending read and run
  // ends.
  close_timer_.expires_after(kCloseTimeout);
  close_timer_.async_wait([this](const boost::system::error_code& error) {
    if (!error && !is_ended_) socket_->abort();
  });
}

void SignalConnection::fail(std::string error) {
  if (is_ended_) return;
  // The first reason wins; later failures only abort again.
  if (end_error_.empty()) end_error_ = std::move(error);
  socket_->abort();
}

}  // namespace velmora::room
