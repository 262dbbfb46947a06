// The signalling connection against a WebSocket server of our own on 127.0.0.1 that speaks the
// same protocol. No media moves here.
#include "room/signal_connection.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/signal_test_server.h"
#include "support/tls_relay.h"

namespace velmora::room {
namespace {

using namespace std::chrono_literals;
using testing::join_response;
using testing::ServerSession;
using testing::SignalTestServer;
using Kind = livekit::SignalRequest::MessageCase;

// What the handlers saw, in order, from the thread "room-signal".
class Recorder {
 public:
  // Each handler appends one line of text to the event list under the mutex, except on_closed,
  // which only counts closes and keeps the last error text, so closes never show up among the
  // events. The handlers capture `this`, so the Recorder must outlive any connection given these
  // handlers; each test declares the Recorder before the connection for that reason.
  SignalHandlers handlers() {
    SignalHandlers h;
    h.on_offer = [this](const SessionDescription& d) { add("offer " + d.sdp); };
    h.on_answer = [this](const SessionDescription& d) { add("answer " + d.sdp); };
    // Any target other than kSubscriber is written as "publisher".
    h.on_trickle = [this](const IceCandidate& c) {
      add(std::string("trickle ") +
          (c.target == PeerRole::kSubscriber ? "subscriber " : "publisher ") + c.candidate);
    };
    h.on_track_published = [this](const PublishedTrack& t) {
      add("published " + t.cid + " " + t.sid);
    };
    // Only the first participant's identity is recorded; an empty list makes `at` throw
    // std::out_of_range on the connection's thread.
    h.on_participant_update = [this](const std::vector<ParticipantChange>& p) {
      add("update " + p.at(0).identity);
    };
    h.on_leave = [this](const LeaveNotice& n) { add("leave " + n.reason); };
    // The count rises on every call, which lets tests check that a second close() or the
    // destructor does not fire this handler again.
    h.on_closed = [this](const std::string& error) {
      const std::lock_guard lock(mutex_);
      ++closed_count_;
      closed_error_ = error;
      changed_.notify_all();
    };
    return h;
  }

  // Waits at most 10 s for at least `count` events, then returns a copy of all of them. On a
  // timeout the list is shorter than asked, so the caller's comparison fails instead of blocking
  // the run.
  std::vector<std::string> wait_for_events(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, 10s, [&] { return events_.size() >= count; });
    return events_;
  }

  // The text the connection ended with; fails the test if it does not end.
  std::string wait_for_close(std::chrono::milliseconds timeout = 10s) {
    // Returns the error text stored by the last on_closed; an empty string is what an ordered
    // close or a server leave produces in these tests.
    std::unique_lock lock(mutex_);
    EXPECT_TRUE(changed_.wait_for(lock, timeout, [&] { return closed_count_ > 0; }))
        << "the connection did not end";
    return closed_error_;
  }

  // Read under the lock because on_closed writes it from the connection's thread.
  int closed_count() {
    const std::lock_guard lock(mutex_);
    return closed_count_;
  }

 private:
  // notify_all wakes both kinds of waiter; each one rechecks its own predicate, so waking a waiter
  // that waits for something else is harmless.
  void add(std::string event) {
    const std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
    changed_.notify_all();
  }

  // Guards all three fields below; the condition variable is signalled on every event and on every
  // close.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> events_;
  int closed_count_ = 0;
  std::string closed_error_;
};

// What a server script hands the test from its own thread. A script that fails first (a read
// finds the connection ended early) hands its failure over instead, which fails the test at once;
// a script that hands nothing over within the limit fails it then. Neither holds the test run.
template <typename T>
class Handover {
 public:
  // Hands over what `find` returns, or what it threw.
  template <typename Find>
  void give(Find&& find) noexcept {
    // Runs on the server script's thread. A promise holds one result, so each Handover takes
    // exactly one give.
    try {
      promise_.set_value(find());
    } catch (...) {
      promise_.set_exception(std::current_exception());
    }
  }

  // What the script handed over; nothing after a failure of the test that says why.
  std::optional<T> take(std::chrono::milliseconds limit = 10s) {
    // On a timeout the test gets a failure and an empty optional, and the server thread is not
    // waited for. Like give, take is meant for one call, since a future yields its value only
    // once.
    if (future_.wait_for(limit) != std::future_status::ready) {
      ADD_FAILURE() << "the server's script handed nothing over within " << limit.count() << " ms";
      return std::nullopt;
    }
    // get rethrows whatever give stored; only std::exception types, such as the runtime_error from
    // next_request, are turned into a test failure here.
    try {
      return future_.get();
    } catch (const std::exception& error) {
      ADD_FAILURE() << "the server's script failed: " << error.what();
      return std::nullopt;
    }
  }

 private:
  // promise_ is declared before future_, so it is constructed first; future_'s initializer depends
  // on that order.
  std::promise<T> promise_;
  // The future is taken once at construction, so give and take can run on different threads
  // without both touching get_future.
  std::future<T> future_ = promise_.get_future();
};

// The client's next request of `kind`; throws when the connection ends first.
livekit::SignalRequest next_request(ServerSession& session, Kind kind) {
  // An empty result means the connection ended before a request of that kind arrived.
  auto request = session.read_until(kind);
  if (!request) {
    // The kind is given as its numeric enum value. The exception reaches the test through
    // Handover::give.
    throw std::runtime_error("the connection ended before the client's request of kind " +
                             std::to_string(static_cast<int>(kind)));
  }
  return *std::move(request);
}

// A 10 ms pause between attempts and a 2 s limit per join keep the failure tests short; every
// other field keeps its SignalOptions default.
SignalOptions quick_options() {
  SignalOptions options;
  options.retry_delay = 10ms;
  options.join_timeout = 2s;
  return options;
}

// Joins or fails the test.
std::unique_ptr<SignalConnection> join(const SignalTestServer& server, Recorder& recorder,
                                       SignalOptions options = quick_options()) {
  // On failure the test gets a failure and a null pointer, so the caller's ASSERT_TRUE(connection)
  // stops it.
  auto result = SignalConnection::join(server.url(), "good-token", options, recorder.handlers());
  if (auto* error = std::get_if<std::string>(&result)) {
    ADD_FAILURE() << "join failed: " << *error;
    return nullptr;
  }
  return std::move(std::get<std::unique_ptr<SignalConnection>>(result));
}

// result is declared after recorder, so any connection it holds is destroyed first, while its
// handlers still point at a live Recorder. A successful join counts as a failure here and yields
// an empty string.
std::string join_error(const std::string& url, SignalOptions options = quick_options()) {
  Recorder recorder;
  auto result = SignalConnection::join(url, "good-token", options, recorder.handlers());
  if (std::holds_alternative<std::string>(result)) return std::get<std::string>(result);
  ADD_FAILURE() << "the join succeeded";
  return {};
}

// The ping interval and timeout go into the join answer. They are zero by default; only the ping
// test sets them, to 1 s and 3 s.
void accept_and_join(ServerSession& session, int ping_interval_s = 0, int ping_timeout_s = 0) {
  session.read_upgrade();
  session.accept();
  session.send(join_response(ping_interval_s, ping_timeout_s));
}

// The server's side of a joined connection's exchange: it reads the client's track, offer,
// candidate and answer, sends one message of each kind the client handles, and reads the leave.
// What the client sent, in order.
std::vector<livekit::SignalRequest> exchange_messages(ServerSession& session) {
  // The order matches the test's sends: add track, offer, trickle, then answer.
  std::vector<livekit::SignalRequest> received;
  for (const Kind kind : {Kind::kAddTrack, Kind::kOffer, Kind::kTrickle, Kind::kAnswer}) {
    received.push_back(next_request(session, kind));
  }
  // The same response object is sent five times with a different message set each time. The
  // expected events show that each send carries only its latest message.
  livekit::SignalResponse response;
  response.mutable_track_published()->set_cid("screen-cid");
  response.mutable_track_published()->mutable_track()->set_sid("TR_video");
  session.send(response);
  response.mutable_answer()->set_type("answer");
  response.mutable_answer()->set_sdp("s=publisher-answer");
  session.send(response);
  response.mutable_offer()->set_type("offer");
  response.mutable_offer()->set_sdp("s=subscriber-offer");
  session.send(response);
  // The candidate arrives as JSON text; the client hands its "candidate" field to on_trickle,
  // which the Recorder logs as "trickle subscriber candidate:7".
  response.mutable_trickle()->set_candidateinit(
      R"({"candidate":"candidate:7","sdpMid":"0","sdpMLineIndex":0})");
  response.mutable_trickle()->set_target(livekit::SUBSCRIBER);
  session.send(response);
  // A single participant, so the Recorder's at(0) finds bob.
  response.mutable_update()->add_participants()->set_identity("bob");
  session.send(response);

  // The leave only comes once the test calls close(), so this handover is ready only after that.
  received.push_back(next_request(session, Kind::kLeave));
  return received;
}

// The server script runs on the server's thread and passes what it read through three Handovers;
// the test reads them after its own checks.
TEST(SignalConnection, JoinsExchangesMessagesAndLeaves) {
  Handover<std::string> target;
  Handover<std::vector<livekit::SignalRequest>> requests;
  Handover<bool> closed_by_client;
  // The int is the connection's index, counted from 0, as the retry test relies on.
  SignalTestServer server([&](ServerSession& session, int) {
    target.give([&] { return session.read_upgrade(); });
    session.accept();
    session.send(join_response());
    requests.give([&] { return exchange_messages(session); });
    // True only when the read finds no message and the session reports that the client closed the
    // connection.
    closed_by_client.give([&] { return !session.read() && session.was_closed_by_client(); });
  });

  Recorder recorder;
  auto connection = join(server, recorder);
  ASSERT_TRUE(connection);
  const JoinInfo& info = connection->join_info();
  EXPECT_EQ(info.room_name, "test-room");
  EXPECT_EQ(info.participant_identity, "alice:screen");
  EXPECT_EQ(info.participant_sid, "PA_1");
  ASSERT_EQ(info.ice_servers.size(), 1u);
  EXPECT_EQ(info.ice_servers[0].urls,
            std::vector<std::string>{"turn:127.0.0.1:3478?transport=udp"});
  EXPECT_EQ(info.ice_servers[0].credential, "secret");
  // The upgrade path carries the token and fixed flags: auto_subscribe=0, adaptive_stream=0,
  // protocol=16 and sdk=cpp, plus the build's project version.
  EXPECT_EQ(target.take(),
            "/rtc?access_token=good-token&auto_subscribe=0&adaptive_stream=0"
            "&protocol=16&sdk=cpp&version=" VELMORA_TEST_PROJECT_VERSION);

  // These four sends are what exchange_messages reads, in this order.
  AddTrack track;
  track.cid = "screen-cid";
  track.name = "screen";
  connection->send_add_track(track);
  connection->send_offer({"offer", "publisher-offer"});
  connection->send_trickle({PeerRole::kPublisher, "candidate:1", "0", 0, "", false});
  connection->send_answer({"answer", "subscriber-answer"});

  // The five events are in the order the server sent them.
  EXPECT_EQ(recorder.wait_for_events(5),
            (std::vector<std::string>{"published screen-cid TR_video", "answer s=publisher-answer",
                                      "offer s=subscriber-offer", "trickle subscriber candidate:7",
                                      "update bob"}));
  // An ordered close ends with an empty error text.
  connection->close();
  EXPECT_EQ(recorder.wait_for_close(), "");

  const auto received = requests.take();
  ASSERT_TRUE(received.has_value());
  EXPECT_EQ((*received)[0].add_track().name(), "screen");
  EXPECT_EQ((*received)[1].offer().sdp(), "publisher-offer");
  EXPECT_EQ((*received)[1].offer().type(), "offer");
  EXPECT_EQ((*received)[2].trickle().target(), livekit::PUBLISHER);
  EXPECT_EQ((*received)[3].answer().sdp(), "subscriber-answer");
  // A close asked for by the client sends a leave with the reason CLIENT_INITIATED.
  EXPECT_EQ((*received)[4].leave().reason(), livekit::CLIENT_INITIATED);
  EXPECT_EQ(closed_by_client.take(), true);

  // A second close, and the destructor's, find the connection closed.
  connection->close();
  // Resetting runs the destructor; the close count stays at 1.
  connection.reset();
  EXPECT_EQ(recorder.closed_count(), 1);
}

// The refusal's body is reported after the status, without its trailing newline.
TEST(SignalConnection, ARefusedTokenFailsAtOnceWithTheServersAnswer) {
  SignalTestServer server([](ServerSession& session, int) {
    session.read_upgrade();
    session.refuse(boost::beast::http::status::unauthorized,
                   "invalid token: signature is invalid\n");
  });
  const std::string error = join_error(server.url());
  EXPECT_EQ(error,
            "the server refused the connection: HTTP 401 Unauthorized: invalid token: signature is "
            "invalid");
  // A refused token stays refused: no second attempt.
  EXPECT_EQ(server.connection_count(), 1);
}

// Four ways to fail: a 503 refusal, a drop before the upgrade, a drop after the accept, and a
// binary frame that the bad-input test below also treats as not a signalling message.
TEST(SignalConnection, FailedJoinsAreTriedThreeTimesMore) {
  // Each way a join attempt can fail short of a refusal of the token.
  const std::function<void(ServerSession&)> failures[] = {
      [](ServerSession& s) {
        s.read_upgrade();
        s.refuse(boost::beast::http::status::service_unavailable, "busy");
      },
      [](ServerSession& s) { s.drop(); },
      [](ServerSession& s) {
        s.read_upgrade();
        s.accept();
        s.drop();
      },
      [](ServerSession& s) {
        s.read_upgrade();
        s.accept();
        s.send_raw(
            "\x0a\x05"
            "ab",
            true);
      },
  };
  for (const auto& fail : failures) {
    // With 3 failures, indices 0 to 2 fail and index 3 joins. With 4 failures every attempt fails.
    // Both cases make four connections, so the default options allow four attempts in all.
    for (const int failed_attempts : {3, 4}) {
      SignalTestServer server([&](ServerSession& session, int index) {
        if (index < failed_attempts) return fail(session);
        accept_and_join(session);
        // Drains the connection until the client closes it, so the session does not end before the
        // client does.
        while (session.read()) {
        }
      });
      Recorder recorder;
      auto result = SignalConnection::join(server.url(), "t", quick_options(), recorder.handlers());
      EXPECT_EQ(std::holds_alternative<std::unique_ptr<SignalConnection>>(result),
                failed_attempts == 3)
          << "after " << failed_attempts << " failures";
      EXPECT_EQ(server.connection_count(), 4);
    }
  }
}

TEST(SignalConnection, UnreachableAndSilentServersFailWithTheirCause) {
  // A port nobody listens on: taken from a closed acceptor.
  boost::asio::io_context io;
  // Binding port 0 gets a free port from the system; closing the acceptor leaves nobody listening
  // on it, so the connect is refused.
  boost::asio::ip::tcp::acceptor closed(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
  const std::string port = std::to_string(closed.local_endpoint().port());
  closed.close();
  EXPECT_EQ(join_error("ws://127.0.0.1:" + port),
            "cannot connect to 127.0.0.1:" + port + ": Connection refused");

  SignalTestServer silent([](ServerSession& session, int) {
    session.read_upgrade();
    session.accept();
    session.read();
  });
  SignalOptions options = quick_options();
  options.join_timeout = 300ms;
  // One retry means two attempts, and two connections; the error names the 300 ms limit of each
  // attempt.
  options.join_retries = 1;
  EXPECT_EQ(join_error(silent.url(), options),
            "the server at 127.0.0.1:" + std::to_string(silent.port()) +
                " did not answer the join within 300 ms");
  EXPECT_EQ(silent.connection_count(), 2);

  // The whole join has its own deadline, however many attempts are left: the last attempt gets
  // only what remains of it.
  SignalTestServer never_answers([](ServerSession& session, int) {
    session.read_upgrade();
    session.accept();
    session.read();
  });
  // Attempts take 400 ms, then 10 ms of pause, then 400 ms, then 10 ms, which is 820 ms, leaving
  // 180 ms of the 1000 ms deadline for the third attempt. A fourth attempt is never made, even
  // though three retries would allow it.
  options.join_timeout = 400ms;
  options.join_deadline = 1000ms;
  options.join_retries = 3;
  const auto asked_at = std::chrono::steady_clock::now();
  EXPECT_EQ(join_error(never_answers.url(), options),
            "the server at 127.0.0.1:" + std::to_string(never_answers.port()) +
                " did not answer the join within 1000 ms (3 attempts)");
  // The 1500 ms bound shows the deadline cut the last attempt short, instead of giving it another
  // full 400 ms.
  EXPECT_LT(std::chrono::steady_clock::now() - asked_at, 1500ms);
  EXPECT_EQ(never_answers.connection_count(), 3);

  // The scheme is checked before anything connects.
  EXPECT_EQ(join_error("ftp://127.0.0.1"),
            "the room address ftp://127.0.0.1 is not a ws, wss, http or https address");
}

// Each case ends the join before the server's join answer. Retries are 0, so exactly one attempt
// is made.
TEST(SignalConnection, BadInputInsteadOfTheJoinAnswerFailsTheJoinWithItsCause) {
  const struct {
    const char* name;
    std::function<void(ServerSession&)> act;
    std::string error;
  } cases[] = {
      {"huge", [](ServerSession& s) { s.send_raw(std::string(5 * 1024 * 1024, '\0'), true); },
       " sent a message longer than 4194304 bytes"},
      {"dropped", [](ServerSession& s) { s.drop(); }, ""},
  };
  for (const auto& c : cases) {
    SignalTestServer server([&](ServerSession& session, int) {
      session.read_upgrade();
      session.accept();
      c.act(session);
      while (session.read()) {
      }
    });
    SignalOptions options = quick_options();
    options.join_retries = 0;
    const std::string error = join_error(server.url(), options);
    const std::string where = "127.0.0.1:" + std::to_string(server.port());
    if (!c.error.empty()) {
      EXPECT_EQ(error, "the server at " + where + c.error) << c.name;
    } else {
      EXPECT_EQ(error.rfind("the connection to " + where + " broke during the join: ", 0), 0u) << error;
    }
  }
}

// A leave sent in place of the join answer fails the join with the leave's reason name, and it is
// not retried: there is one connection.
TEST(SignalConnection, AServerLeaveDuringTheJoinFailsIt) {
  SignalTestServer server([](ServerSession& session, int) {
    session.read_upgrade();
    session.accept();
    livekit::SignalResponse leave;
    leave.mutable_leave()->set_reason(livekit::DUPLICATE_IDENTITY);
    session.send(leave);
    session.read();
  });
  EXPECT_EQ(join_error(server.url()), "the server refused the join: DUPLICATE_IDENTITY");
  EXPECT_EQ(server.connection_count(), 1);
}

// With a 1 s interval, the second round arrives about 2 s after the join, which the 1900 ms check
// allows for. After the last pong the server is silent, so the 3 s timeout ends the connection
// around 5 s, checked with slack at 4500 ms.
TEST(SignalConnection, PingsAtTheServersIntervalAndGivesUpOnASilentServer) {
  Handover<std::vector<livekit::SignalRequest>> pings;
  SignalTestServer server([&](ServerSession& session, int) {
    accept_and_join(session, 1, 3);
    pings.give([&] {
      std::vector<livekit::SignalRequest> received;
      // Two rounds answered, then silence.
      for (int round = 0; round < 2; ++round) {
        received.push_back(next_request(session, Kind::kPing));
        received.push_back(next_request(session, Kind::kPingReq));
        livekit::SignalResponse pong;
        // The pong echoes the ping_req's timestamp in both fields, which is what lets the client
        // work out the round trip shown in the next ping.
        pong.mutable_pong_resp()->set_last_ping_timestamp(received.back().ping_req().timestamp());
        pong.mutable_pong_resp()->set_timestamp(received.back().ping_req().timestamp());
        session.send(pong);
      }
      return received;
    });
    while (session.read()) {
    }
  });
  Recorder recorder;
  const auto started = std::chrono::steady_clock::now();
  auto connection = join(server, recorder);
  ASSERT_TRUE(connection);
  const auto pinged = pings.take();
  ASSERT_TRUE(pinged.has_value());
  const std::vector<livekit::SignalRequest>& received = *pinged;
  const auto pinged_for = std::chrono::steady_clock::now() - started;
  EXPECT_GE(pinged_for, 1900ms);
  const std::int64_t now_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
  // The timestamp is wall-clock milliseconds; it must be within 3 s of now.
  EXPECT_NEAR(static_cast<double>(received[1].ping_req().timestamp()), static_cast<double>(now_ms),
              3000);
  // Both requests of one round carry the same timestamp.
  EXPECT_EQ(received[0].ping(), received[1].ping_req().timestamp());
  // The second ping carries the round trip of the first.
  EXPECT_GE(received[3].ping_req().rtt(), 0);
  // The round trip is in milliseconds, and on loopback it stays under one second.
  EXPECT_LT(received[3].ping_req().rtt(), 1000);

  EXPECT_EQ(recorder.wait_for_close(), "the server has not answered for 3 s");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 4500ms);
}

// The leave's reason reaches on_leave, the close text is empty, and the client then closes its
// side of the connection; a later close() calls on_closed no second time.
TEST(SignalConnection, TheServersLeaveEndsTheConnectionWithItsReason) {
  Handover<bool> closed_by_client;
  SignalTestServer server([&](ServerSession& session, int) {
    accept_and_join(session);
    livekit::SignalResponse leave;
    leave.mutable_leave()->set_reason(livekit::PARTICIPANT_REMOVED);
    session.send(leave);
    closed_by_client.give([&] { return !session.read() && session.was_closed_by_client(); });
  });
  Recorder recorder;
  auto connection = join(server, recorder);
  ASSERT_TRUE(connection);
  EXPECT_EQ(recorder.wait_for_events(1), std::vector<std::string>{"leave PARTICIPANT_REMOVED"});
  EXPECT_EQ(recorder.wait_for_close(), "");
  EXPECT_EQ(closed_by_client.take(), true);
  connection->close();
  EXPECT_EQ(recorder.closed_count(), 1);
}

// Each case starts after a good join, so the error ends an open connection instead of failing the
// join.
TEST(SignalConnection, BadInputFromTheServerEndsTheConnectionWithAnError) {
  const struct {
    const char* name;
    std::function<void(ServerSession&)> act;
    const char* error;
  } cases[] = {
      {"garbage",
       [](ServerSession& s) {
         s.send_raw(
             "\x0a\x05"
             "ab",
             true);
       },
       "the server sent a message that is not a signalling message"},
      {"random bytes", [](ServerSession& s) { s.send_raw(std::string(1000, '\xff'), true); },
       "the server sent a message that is not a signalling message"},
      {"text", [](ServerSession& s) { s.send_raw("{\"join\":{}}", false); },
       "the server sent text, not a signalling message"},
      {"huge", [](ServerSession& s) { s.send_raw(std::string(5 * 1024 * 1024, '\0'), true); },
       "the server sent a message longer than 4194304 bytes"},
      {"bad candidate",
       [](ServerSession& s) {
         livekit::SignalResponse trickle;
         trickle.mutable_trickle()->set_candidateinit("candidate:1 1 udp");
         s.send(trickle);
       },
       "the server sent an ICE candidate that is not a JSON object"},
      {"dropped connection", [](ServerSession& s) { s.drop(); },
       "the connection to the server broke: End of file"},
  };
  for (const auto& c : cases) {
    SignalTestServer server([&](ServerSession& session, int) {
      accept_and_join(session);
      c.act(session);
      while (session.read()) {
      }
    });
    Recorder recorder;
    auto connection = join(server, recorder);
    ASSERT_TRUE(connection) << c.name;
    EXPECT_EQ(recorder.wait_for_close(), c.error) << c.name;
    // Sending and closing after the end must neither fail nor call on_closed again.
    connection->send_offer({"offer", "after the end"});
    connection->close();
    EXPECT_EQ(recorder.closed_count(), 1) << c.name;
  }
}

// The unknown kinds, the empty frame and the second join answer each leave no event and no close;
// the answer sent after them still arrives.
TEST(SignalConnection, KindsThisClientDoesNotUseAreSkipped) {
  SignalTestServer server([&](ServerSession& session, int) {
    accept_and_join(session);
    session.send_raw(std::string("\x52\x00", 2), true);      // speakers_changed
    session.send_raw(std::string("\xd2\x07\x00", 3), true);  // a kind newer than this client
    session.send_raw("", true);
    session.send(join_response());
    livekit::SignalResponse answer;
    answer.mutable_answer()->set_sdp("s=still here");
    session.send(answer);
    while (session.read()) {
    }
  });
  Recorder recorder;
  auto connection = join(server, recorder);
  ASSERT_TRUE(connection);
  EXPECT_EQ(recorder.wait_for_events(1), std::vector<std::string>{"answer s=still here"});
  EXPECT_EQ(recorder.closed_count(), 0);
  connection->close();
  EXPECT_EQ(recorder.wait_for_close(), "");
}

// wss through a TLS front whose certificate is made for 127.0.0.1; the client trusts it through
// OpenSSL's SSL_CERT_FILE, as it would trust a certificate authority of the system.
class SignalConnectionOverTls : public ::testing::Test {
 protected:
  // The directory name carries the process id, and the certificate is made once for the whole
  // suite.
  static void SetUpTestSuite() {
    directory_ =
        std::filesystem::temp_directory_path() / ("velmora-room-tls-" + std::to_string(::getpid()));
    certificate_ = testing::make_test_certificate(*directory_);
  }
  // Removes the certificate directory after the suite's last test.
  static void TearDownTestSuite() { std::filesystem::remove_all(*directory_); }
  // Unset after each test, so trust set by one test does not reach the next.
  void TearDown() override { ::unsetenv("SSL_CERT_FILE"); }

  // Both are empty until SetUpTestSuite fills them.
  static inline std::optional<std::filesystem::path> directory_;
  static inline std::optional<testing::TestCertificate> certificate_;
};

TEST_F(SignalConnectionOverTls, JoinsAndLeavesOverWss) {
  Handover<bool> left;
  SignalTestServer server([&](ServerSession& session, int) {
    accept_and_join(session);
    livekit::SignalResponse answer;
    answer.mutable_answer()->set_sdp("s=over tls");
    session.send(answer);
    left.give([&] { return session.read_until(Kind::kLeave).has_value(); });
    while (session.read()) {
    }
  });
  // The relay ends TLS and forwards to the plain server's port; the client only ever sees the
  // relay's port.
  testing::TlsRelay relay(server.port(), *certificate_);
  ::setenv("SSL_CERT_FILE", certificate_->certificate.c_str(), 1);

  Recorder recorder;
  auto result = SignalConnection::join("wss://127.0.0.1:" + std::to_string(relay.port()),
                                       "good-token", quick_options(), recorder.handlers());
  // On failure the message shows the join's error text.
  ASSERT_TRUE(std::holds_alternative<std::unique_ptr<SignalConnection>>(result))
      << std::get<std::string>(result);
  EXPECT_EQ(recorder.wait_for_events(1), std::vector<std::string>{"answer s=over tls"});
  std::get<std::unique_ptr<SignalConnection>>(result)->close();
  EXPECT_EQ(recorder.wait_for_close(), "");
  // True once the server has read the client's leave.
  EXPECT_EQ(left.take(), true);
}

TEST_F(SignalConnectionOverTls, AnUntrustedOrMisnamedCertificateFailsTheJoin) {
  // The server never sees a connection, because each join fails in the TLS handshake at the relay.
  SignalTestServer server([](ServerSession& session, int) { accept_and_join(session); });
  testing::TlsRelay relay(server.port(), *certificate_);
  const std::string port = std::to_string(relay.port());

  // Not trusted: the system's authorities never signed it.
  SignalOptions options = quick_options();
  options.join_retries = 0;
  // SSL_CERT_FILE is not set yet, so verification fails. The check uses find because more text may
  // follow.
  const std::string untrusted = join_error("wss://127.0.0.1:" + port, options);
  EXPECT_NE(untrusted.find("cannot connect to 127.0.0.1:" + port + ": certificate verify failed"),
            std::string::npos)
      << untrusted;

  // Trusted, but made for 127.0.0.1, not for "localhost".
  ::setenv("SSL_CERT_FILE", certificate_->certificate.c_str(), 1);
  // The certificate is now trusted, but the host name no longer matches it.
  const std::string misnamed = join_error("wss://localhost:" + port, options);
  EXPECT_NE(misnamed.find("certificate verify failed"), std::string::npos) << misnamed;
  // Zero: neither join got past the relay to the server.
  EXPECT_EQ(server.connection_count(), 0);
}

}  // namespace
}  // namespace velmora::room
