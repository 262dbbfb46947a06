/*
 * Tests dispatch_command_with, which takes a shell command call and a CommandTable of coroutine
 * bodies keyed by the five command names. A name that exactly matches an entry is claimed, and its
 * body runs on a worker and answers later through the call's responder. Any other name is left
 * untouched and reported as unhandled, so the shell can answer it. FakeApp supplies the runtime
 * the bodies run on, and AnswerLog collects the answers and lets the test thread wait for them.
 */
#include "bridge/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "bridge/value_readers.h"
#include "support/fake_app.h"

namespace velmora::bridge {
namespace {

using testing::AnswerLog;
using testing::FakeApp;

// A body that only answers with its own command's name, so the answer shows which body ran.
template <std::size_t Slot>
boost::asio::awaitable<void> naming_body(CommandRequest& request) {
  // The expected answer in DispatchNameTest is the name twice, which holds only while
  // kCommandNames[Slot] is the name this slot is registered under in table_of_recording_bodies.
  request.resolve(std::string(kCommandNames[Slot]) + " ran for " + request.name());
  co_return;
}

// Registers each of the five names once. CommandTableDeathTest shows that with() aborts on any
// other name and on a second body for the same name.
CommandTable table_of_recording_bodies() {
  return CommandTable()
      .with("share_stop", naming_body<0>)
      .with("share_start", naming_body<1>)
      .with("check_update", naming_body<2>)
      .with("share_sources", naming_body<3>)
      .with("install_update", naming_body<4>);
}

// is_handled is what dispatch_command_with must return for name.
struct NameCase {
  std::string name;
  bool is_handled;
};

class DispatchNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(DispatchNameTest, OnlyTheExactNameReachesItsBody) {
  const NameCase& param = GetParam();
  FakeApp app;
  AnswerLog answers;
  const CommandTable table = table_of_recording_bodies();
  // The call object is kept after dispatch, so an unhandled call can be checked for being left
  // exactly as it was.
  shell::CommandCall call{param.name, "{not json", answers.responder(), &app};

  const bool is_handled = dispatch_command_with(call, table);

  ASSERT_EQ(is_handled, param.is_handled);
  if (is_handled) {
    // The body ran on a worker, with the name as sent, though the arguments are not JSON: the
    // dispatcher never reads them.
    const auto answer = answers.wait();
    ASSERT_TRUE(answer.has_value());
    EXPECT_TRUE(answer->is_ok);
    EXPECT_EQ(answer->value, param.name + " ran for " + param.name);
    // The answer came from a thread other than the test thread, so the body did not run inside
    // dispatch_command_with.
    EXPECT_NE(answer->thread, std::this_thread::get_id());
  } else {
    // Left untouched for the shell, which answers with the name exactly as sent.
    EXPECT_EQ(call.name, param.name);
    EXPECT_EQ(call.args_json, "{not json");
    EXPECT_FALSE(call.responder.has_answered());
  }
  // A handled name gets exactly one answer and an unhandled one gets none, so a body that answered
  // twice would fail here.
  EXPECT_EQ(answers.count(), is_handled ? 1U : 0U);
}

INSTANTIATE_TEST_SUITE_P(
    Names, DispatchNameTest,
    ::testing::Values(NameCase{"share_stop", true}, NameCase{"share_start", true},
                      NameCase{"check_update", true}, NameCase{"share_sources", true},
                      NameCase{"install_update", true},
                      // Each command with a trailing blank, a capital first letter, one byte short.
                      NameCase{"share_stop ", false}, NameCase{"Share_stop", false},
                      NameCase{"share_sto", false}, NameCase{"share_start ", false},
                      NameCase{"Share_start", false}, NameCase{"share_star", false},
                      NameCase{"check_update ", false}, NameCase{"Check_update", false},
                      NameCase{"check_updat", false}, NameCase{"share_sources ", false},
                      NameCase{"Share_sources", false}, NameCase{"share_source", false},
                      NameCase{"install_update ", false}, NameCase{"Install_update", false},
                      NameCase{"install_updat", false},
                      // 9 and 15 bytes, and lengths in range holding another command's bytes.
                      NameCase{"share_sto", false}, NameCase{"install_update_", false},
                      NameCase{"", false}, NameCase{"SHARE_STOP", false},
                      NameCase{std::string("share_stop\0", 11), false},
                      NameCase{"window:minimize", false}));

TEST(DispatchTest, ReturnsBeforeTheBodyFinishes) {
  // Static so the captureless body lambda can read it. It is reset each run because a static keeps
  // its value across repeated runs of the test.
  static std::atomic<bool> may_finish{false};
  may_finish = false;
  const CommandTable table = CommandTable().with(
      "share_stop", [](CommandRequest& request) -> boost::asio::awaitable<void> {
        // Runs on the blocking pool, so that the workers stay free while it waits.
        co_await request.app().runtime().run_blocking([] {
          while (!may_finish) std::this_thread::yield();
        });
        request.resolve(nullptr);
      });
  FakeApp app;
  AnswerLog answers;
  shell::CommandCall call{"share_stop", "", answers.responder(), &app};
  ASSERT_TRUE(dispatch_command_with(call, table));
  // No answer exists yet even though dispatch_command_with has returned, because the body is
  // blocked until may_finish is set; so dispatch does not wait for the body.
  EXPECT_EQ(answers.count(), 0U);
  may_finish = true;
  const auto answer = answers.wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->is_ok);
}

TEST(DispatchTest, AnArgumentErrorIsTheOneAnswer) {
  const CommandTable table = CommandTable().with(
      "check_update", [](CommandRequest& request) -> boost::asio::awaitable<void> {
        const std::string endpoint = request.arg("endpoint", read_string);
        request.resolve(endpoint);  // not reached without a readable endpoint
        co_return;
      });
  struct Case {
    std::string args_json;
    bool is_ok;
    std::string answer;
  };
  // An empty argument text is read like {} and reports the key as missing. The malformed text ends
  // after its twelfth character, which is where the error points.
  const Case cases[] = {
      {R"({"endpoint":"http://127.0.0.1/updates/latest.json"})", true,
       "http://127.0.0.1/updates/latest.json"},
      {"{}", false, "command check_update missing required key endpoint"},
      {"", false, "command check_update missing required key endpoint"},
      {R"({"endpoint":7})", false,
       "invalid args `endpoint` for command `check_update`: invalid type: integer `7`, expected a string"},
      {R"({"endpoint":)", false,
       "invalid args `endpoint` for command `check_update`: malformed JSON at line 1 column 12"},
  };
  FakeApp app;
  for (const Case& c : cases) {
    AnswerLog answers;
    shell::CommandCall call{"check_update", c.args_json, answers.responder(), &app};
    ASSERT_TRUE(dispatch_command_with(call, table));
    const auto answer = answers.wait();
    ASSERT_TRUE(answer.has_value()) << c.args_json;
    EXPECT_EQ(answer->is_ok, c.is_ok) << c.args_json;
    EXPECT_EQ(answer->value, c.answer) << c.args_json;
    // The pause gives a stray second answer time to arrive before the count is checked, so an
    // argument error must be the only answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(answers.count(), 1U);
  }
}

TEST(DispatchTest, ManyCallsInFlightAllAnswer) {
  const CommandTable table = table_of_recording_bodies();
  FakeApp app;
  constexpr int kCalls = 200;
  // Each AnswerLog sits behind a unique_ptr, so growing the vector never moves a log whose
  // responder was already handed out.
  std::vector<std::unique_ptr<AnswerLog>> logs;
  for (int i = 0; i < kCalls; ++i) {
    logs.push_back(std::make_unique<AnswerLog>());
    shell::CommandCall call{"share_sources", "{}", logs.back()->responder(), &app};
    // All 200 calls are dispatched before any is waited on, so they are in flight together.
    ASSERT_TRUE(dispatch_command_with(call, table));
  }
  for (auto& log : logs) ASSERT_TRUE(log->wait().has_value());
}

TEST(CommandTableDeathTest, OnlyTheFiveNamesTakeABody) {
  // with() kills the process for a name outside the five and for a second body under the same
  // name.
  EXPECT_DEATH(CommandTable().with("share_stopp", naming_body<0>), "no command is named share_stopp");
  EXPECT_DEATH(CommandTable().with("share_stop", naming_body<0>).with("share_stop", naming_body<0>),
               "given a body twice");
}

}  // namespace
}  // namespace velmora::bridge
