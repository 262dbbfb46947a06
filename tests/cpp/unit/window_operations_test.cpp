/*
 * Drives the app and window operations through a fake plugin host. Each call goes in by name with
 * JSON arguments. The fake window records each thing it is asked to do in actions, and the tests
 * compare that record, the answers and the events emitted to the page. The fixture registers both
 * operation sets before every test, and a test may make the window refuse or take it away
 * altogether.
 */
#include "shell/window_operations.h"

#include <gtest/gtest.h>

#include "shell/app_operations.h"
#include "support/fake_plugin_host.h"

namespace velmora::shell {
namespace {

using testing::FakePluginHost;

class WindowOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    add_app_operations(host_);
    add_window_operations(host_);
  }
  FakePluginHost host_;
};

TEST_F(WindowOperationsTest, AppVersionIsTheConfiguredOne) {
  const auto answer = host_.call("app:version");
  EXPECT_TRUE(answer.is_ok);
  EXPECT_EQ(answer.value, "0.6.1");
}

TEST_F(WindowOperationsTest, OperationsActOnTheWindow) {
  // Queries such as is_maximized answer but add nothing to the action record, which ends up
  // holding only the five changes.
  EXPECT_EQ(host_.call("window:is_maximized").value, false);
  EXPECT_TRUE(host_.call("window:toggle_maximize").is_ok);
  EXPECT_EQ(host_.call("window:is_maximized").value, true);
  EXPECT_TRUE(host_.call("window:minimize").is_ok);
  EXPECT_TRUE(host_.call("window:start_dragging").is_ok);
  EXPECT_TRUE(host_.call("window:set_fullscreen", {{"fullscreen", true}}).is_ok);
  EXPECT_TRUE(host_.call("window:set_fullscreen", {{"fullscreen", false}}).is_ok);
  EXPECT_EQ(host_.window->actions,
            (std::vector<std::string>{"toggle_maximize", "minimize", "start_dragging",
                                      "fullscreen on", "fullscreen off"}));
}

TEST_F(WindowOperationsTest, CloseIsARequestNotAClose) {
  // The listeners decide what a close means (the program hides the window), as for the window
  // manager's close button.
  EXPECT_TRUE(host_.call("window:close").is_ok);
  EXPECT_EQ(host_.window->actions, std::vector<std::string>{"request_close"});
}

TEST_F(WindowOperationsTest, BadArgumentsAndRefusalsReject) {
  // No key, a number and a string: only a JSON boolean under fullscreen is taken, and a rejected
  // call never reaches the window.
  for (const nlohmann::json& args : {nlohmann::json::object(), nlohmann::json{{"fullscreen", 1}},
                                     nlohmann::json{{"fullscreen", "true"}}}) {
    EXPECT_FALSE(host_.call("window:set_fullscreen", args).is_ok) << args;
  }
  EXPECT_TRUE(host_.window->actions.empty());

  host_.window->refuses = true;
  const auto refused = host_.call("window:start_dragging");
  EXPECT_FALSE(refused.is_ok);
  EXPECT_EQ(refused.value, "window:start_dragging was refused by the window system");

  // With no window at all, queries and actions alike reject.
  host_.window.reset();
  for (const char* name : {"window:is_maximized", "window:minimize", "window:close"}) {
    EXPECT_FALSE(host_.call(name).is_ok) << name;
  }
}

TEST_F(WindowOperationsTest, EveryResizeReachesThePage) {
  host_.deliver_window_event(WindowEventKind::resized);
  // A move emits nothing, and each of the two resizes emits its own event, none merged into
  // another.
  host_.deliver_window_event(WindowEventKind::moved);
  host_.deliver_window_event(WindowEventKind::resized);
  ASSERT_EQ(host_.emitted.size(), 2u);
  EXPECT_EQ(host_.emitted[0].name, kWindowResizedEvent);
  EXPECT_EQ(host_.emitted[1].name, kWindowResizedEvent);
}

}  // namespace
}  // namespace velmora::shell
