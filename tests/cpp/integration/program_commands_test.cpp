// The program's own command table: which commands have bodies, and how each body reads its
// state and arguments before it does any work.
#include <gtest/gtest.h>

#include <string>
#include <utility>

#include "commands/dispatch_command.h"
#include "share/lifecycle/share_lifecycle.h"
#include "share/share_state.h"
#include "support/fake_app.h"

namespace velmora::commands {
namespace {

using testing::AnswerLog;
using testing::FakeApp;

TEST(ProgramCommandsTest, CommandsWithoutABodyAreLeftToTheShell) {
  FakeApp app;
  for (const auto name : {"share_Stop", "unknown"}) {
    AnswerLog answers;
    shell::CommandCall call{std::string(name), "{}", answers.responder(), &app};
    EXPECT_FALSE(dispatch_command(call)) << name;
    EXPECT_FALSE(call.responder.has_answered());
  }
}

TEST(ProgramCommandsTest, BodiesTakeTheirSharedStateFirst) {
  // This application registered no shared state, so a body that needs one fails at its first
  // step, with the missing-key text of its state.
  FakeApp app;
  const std::pair<const char*, const char*> cases[] = {
      {"check_update", "pending"}, {"install_update", "pending"}, {"share_start", "state"}, {"share_stop", "state"}};
  for (const auto& [name, key] : cases) {
    AnswerLog answers;
    shell::CommandCall call{std::string(name), "{}", answers.responder(), &app};
    EXPECT_TRUE(dispatch_command(call)) << name;
    const auto answer = answers.wait();
    ASSERT_TRUE(answer.has_value()) << name;
    EXPECT_FALSE(answer->is_ok);
    EXPECT_EQ(answer->value, "command " + std::string(name) + " missing required key " + key);
  }
}

TEST(ProgramCommandsTest, ShareStopWithoutARunningShareAnswersNull) {
  FakeApp app;
  app.state_data.manage(std::make_shared<share::ShareState>());
  AnswerLog answers;
  shell::CommandCall call{"share_stop", "", answers.responder(), &app};
  ASSERT_TRUE(dispatch_command(call));
  const auto answer = answers.wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->is_ok) << answer->value;
  EXPECT_TRUE(answer->value.is_null());
}

TEST(ProgramCommandsTest, ShareStartReadsItsArgumentsBeforeItStartsAnything) {
  // Arguments that read start the share, which then fails at its first step, the check of the
  // source: this test has no display to capture. Arguments that do not read fail with the
  // bridge's argument text, before anything is started.
  const std::string unreachable = R"("url":"ws://127.0.0.1:1","token":"t","source":"screen:0",)";
  const std::string bad_args = "invalid args `args` for command `share_start`: ";
  const struct {
    const char* name;
    std::string args;
    // Empty: the capture's text.
    std::string error;
  } cases[] = {
      {"object", "{" + unreachable + R"("fps":30,"bitrate":2000000,"audio":false})", ""},
      {"object with a seventh key", "{" + unreachable + R"("fps":30,"bitrate":2000000,"audio":false,"extra":[1]})", ""},
      {"array of six", R"(["ws://127.0.0.1:1","t","screen:0",30,2000000,false])", ""},
      {"array of five", R"(["ws://127.0.0.1:1","t","screen:0",30,2000000])",
       bad_args + "invalid length 5, expected struct StartArgs with 6 elements"},
      {"fps as a fraction", "{" + unreachable + R"("fps":30.5,"bitrate":2000000,"audio":false})",
       bad_args + "invalid type: floating point `30.5`, expected u32"},
      {"fps below zero", "{" + unreachable + R"("fps":-1,"bitrate":2000000,"audio":false})",
       bad_args + "invalid value: integer `-1`, expected u32"},
      {"fps as text", "{" + unreachable + R"("fps":"30","bitrate":2000000,"audio":false})",
       bad_args + "invalid type: string \"30\", expected u32"},
      {"audio as a number", "{" + unreachable + R"("fps":30,"bitrate":2000000,"audio":1})",
       bad_args + "invalid type: integer `1`, expected a boolean"},
  };
  for (const auto& c : cases) {
    FakeApp app;
    app.state_data.manage(std::make_shared<share::ShareState>());
    AnswerLog answers;
    shell::CommandCall call{"share_start", R"({"args":)" + c.args + "}", answers.responder(), &app};
    ASSERT_TRUE(dispatch_command(call)) << c.name;
    const auto answer = answers.wait(std::chrono::seconds(60));
    ASSERT_TRUE(answer.has_value()) << c.name;
    EXPECT_FALSE(answer->is_ok) << c.name;
    const std::string text = answer->value.get<std::string>();
    if (c.error.empty()) {
      EXPECT_EQ(text.rfind(share::kCaptureFailedPrefix, 0), 0u) << c.name << ": " << text;
    } else {
      EXPECT_EQ(text, c.error) << c.name;
    }
  }
}

TEST(ProgramCommandsTest, ShareSourcesAnswersAnArrayWithoutADisplay) {
  // No X display at all: the listing still answers, with nothing in it.
  FakeApp app;
  AnswerLog answers;
  shell::CommandCall call{"share_sources", "", answers.responder(), &app};
  ASSERT_TRUE(dispatch_command(call));
  const auto answer = answers.wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->is_ok) << answer->value;
  EXPECT_TRUE(answer->value.is_array());
}

}  // namespace
}  // namespace velmora::commands
