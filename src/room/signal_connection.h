#pragma once

// Boost 1.74's awaitable.hpp uses std::exchange without including <utility>.
#include <utility>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "room/join_url.h"
#include "room/signal_codec.h"
#include "room/signal_messages.h"

namespace velmora::room {

class SignalSocket;

struct SignalOptions {
  JoinQuery query;
  // Failed joins tried again, at most this many times; a server that refuses the token outright
  // (an HTTP 4xx answer) is not asked again.
  int join_retries = 3;
  std::chrono::milliseconds retry_delay{500};
  // For one attempt, from the name lookup to the server's join answer.
  std::chrono::milliseconds join_timeout{10000};
  // For the whole join, every attempt and pause included: a server that never answers is given
  // up on while the user still waits for the share to start.
  std::chrono::milliseconds join_deadline{12000};
  // A longer message from the server ends the connection.
  std::size_t max_message_bytes = 4 * 1024 * 1024;
};

// What the server tells us after the join. Every handler runs on the thread "room-signal", one
// at a time and in the order the server sent them; they may send, but must neither close nor
// destroy the connection. Handlers left empty drop their messages.
struct SignalHandlers {
  std::function<void(const SessionDescription&)> on_offer;
  std::function<void(const SessionDescription&)> on_answer;
  std::function<void(const IceCandidate&)> on_trickle;
  std::function<void(const PublishedTrack&)> on_track_published;
  std::function<void(const std::vector<ParticipantChange>&)> on_participant_update;
  // The server ends our session; the connection closes right after.
  std::function<void(const LeaveNotice&)> on_leave;
  // Once, when the connection is gone: an empty text when it ended as agreed (our close, or the
  // server's leave), otherwise what went wrong.
  std::function<void(const std::string& error)> on_closed;
};

// The signalling WebSocket of one participant, from the join to the close. Sends may come from
// any thread; the thread "room-signal" reads, writes, pings and calls the handlers.
class SignalConnection {
 public:
  // Joins the room at `url` with `token`, trying again as the options allow: the connection, or
  // why the join failed.
  static std::variant<std::unique_ptr<SignalConnection>, std::string> join(
      const std::string& url, const std::string& token, const SignalOptions& options,
      SignalHandlers handlers);
  // Closes the connection (as `close`).
  ~SignalConnection();
  SignalConnection(const SignalConnection&) = delete;
  SignalConnection& operator=(const SignalConnection&) = delete;

  const JoinInfo& join_info() const { return join_info_; }

  void send_offer(const SessionDescription& offer);
  void send_answer(const SessionDescription& answer);
  void send_trickle(const IceCandidate& candidate);
  void send_add_track(const AddTrack& track);

  // Tells the server we leave, closes the WebSocket and waits until the thread "room-signal"
  // has ended. Closing a closed connection returns at once. Not from a handler.
  void close();

 private:
  struct PassKey {};

 public:
  SignalConnection(PassKey, SignalOptions options, SignalHandlers handlers);

 private:
  struct JoinFailure {
    std::string error;
    // Asking again cannot help.
    bool is_final = false;
    // The server said nothing in the time the attempt had.
    bool is_timed_out = false;
  };
  using JoinOutcome = std::variant<JoinInfo, JoinFailure>;

  // Everything below runs on the thread "room-signal".
  boost::asio::awaitable<void> run(JoinUrl url, std::function<void(JoinOutcome)> report_join);
  boost::asio::awaitable<JoinOutcome> join_with_retries(const JoinUrl& url);
  // One attempt, given up after `timeout`.
  boost::asio::awaitable<JoinOutcome> join_once(const JoinUrl& url, std::chrono::milliseconds timeout);
  // Reads until the connection ends; the text says why it ended.
  boost::asio::awaitable<std::string> read_until_end();
  // Hands one message to its handler; false when the connection must end (then `end_error_`
  // says why, or it is empty after the server's leave).
  bool dispatch(ServerMessage message);
  boost::asio::awaitable<void> ping_until_end();
  void watch_silence();
  void queue_write(std::string bytes);
  void start_writer();
  boost::asio::awaitable<void> write_queued();
  // Ends the session as agreed: our leave first when `is_leave_sent`, then the closing handshake.
  void begin_close(bool is_leave_sent);
  // Drops the socket: pending reads and writes fail, and the reader ends with `error`.
  void fail(std::string error);

  void post_write(std::string bytes);

  const SignalOptions options_;
  const SignalHandlers handlers_;
  boost::asio::io_context io_;
  std::thread thread_;
  JoinInfo join_info_;

  std::unique_ptr<SignalSocket> socket_;
  std::deque<std::string> outgoing_;
  bool is_writing_ = false;
  bool is_closing_ = false;
  bool is_ended_ = false;
  std::string end_error_;
  std::int64_t rtt_ms_ = 0;
  boost::asio::steady_timer ping_timer_{io_};
  boost::asio::steady_timer silence_timer_{io_};
  boost::asio::steady_timer close_timer_{io_};
};

}  // namespace velmora::room
