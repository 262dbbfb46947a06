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

TEST(ProgramCommandsTest, ShareStartThatCannotConnectAnswersTheConnectText) {
  // Nothing listens on the port: the join fails and the answer carries the connect prefix.
  FakeApp app;
  app.state_data.manage(std::make_shared<share::ShareState>());
  AnswerLog answers;
  shell::CommandCall call{"share_start",
                          R"({"args":{"url":"ws://127.0.0.1:1","token":"t","source":"screen:0",)"
                          R"("fps":30,"bitrate":2000000,"audio":false}})",
                          answers.responder(), &app};
  ASSERT_TRUE(dispatch_command(call));
  const auto answer = answers.wait();
  ASSERT_TRUE(answer.has_value());
  EXPECT_FALSE(answer->is_ok);
  EXPECT_EQ(answer->value.get<std::string>().rfind(share::kConnectFailedPrefix, 0), 0u) << answer->value;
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
