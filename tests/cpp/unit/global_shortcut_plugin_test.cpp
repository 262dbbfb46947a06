/*
 * Tests the global shortcut plugin. The page registers, queries and releases keys through
 * operations on a FakePluginHost, and the plugin forwards them to a GlobalShortcuts backend made
 * by the factory it is given. Here the factory returns a FakeBackend over a FakeKeyboard, which
 * keeps the listeners the plugin hands over so the test can play the backend's key and binding
 * reports. Those reports become emitted page events only once the host runs its main-thread tasks.
 * Each event names the shortcut by the text the page registered.
 */
#include "shortcuts/global_shortcut_plugin.h"

#include <gtest/gtest.h>

#include <future>

#include "support/fake_plugin_host.h"

namespace velmora::shortcuts {
namespace {

using testing::FakePluginHost;

// Stands in for the window system: records what is watched and lets the test press keys.
struct FakeKeyboard {
  // Entries are canonical_text of each accelerator, so different spellings of one key compare
  // equal.
  std::vector<std::string> watched;  // canonical texts, in order
  std::vector<std::string> unwatched;
  // When set, watch fails with this text and records nothing.
  std::optional<std::string> watch_error;
  // What the desktop says it bound each watched key to, told before `watch` returns.
  std::optional<std::string> binding;
  // While set, `watch` waits as a desktop does while the user chooses in its dialog.
  std::shared_future<void> user_answer;
  // Kept from the factory so that press and the tests can report keys and bindings the way the
  // backend would.
  GlobalShortcuts::Listener listener;
  GlobalShortcuts::BindingListener binding_listener;
  int backends_made = 0;
};

class FakeBackend : public GlobalShortcuts {
 public:
  explicit FakeBackend(FakeKeyboard& keyboard) : keyboard_(keyboard) {}
  // The steps run in this order: wait for the user's answer, fail if told to, report the binding,
  // then record. A failed watch is therefore never recorded, and the binding report reaches the
  // plugin before watch returns.
  std::optional<std::string> watch(const Accelerator& accelerator) override {
    // A default shared_future is not valid, so watch does not wait unless user_answer was set.
    if (keyboard_.user_answer.valid()) keyboard_.user_answer.wait();
    if (keyboard_.watch_error) return keyboard_.watch_error;
    if (keyboard_.binding) keyboard_.binding_listener(accelerator, *keyboard_.binding);
    keyboard_.watched.push_back(canonical_text(accelerator));
    return std::nullopt;
  }
  void unwatch(const Accelerator& accelerator) override {
    keyboard_.unwatched.push_back(canonical_text(accelerator));
  }

 private:
  FakeKeyboard& keyboard_;
};

class GlobalShortcutPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plugin_ = make_global_shortcut_plugin(
        [this](GlobalShortcuts::Listener listener,
               GlobalShortcuts::BindingListener binding_listener) {
          ++keyboard_.backends_made;
          keyboard_.listener = std::move(listener);
          keyboard_.binding_listener = std::move(binding_listener);
          return GlobalShortcutsOutcome{std::make_unique<FakeBackend>(keyboard_), {}};
        });
    // start reports no error even though no backend has been made yet.
    ASSERT_EQ(plugin_->start(host_), std::nullopt);
  }

  // A key event as the backend reports it from its own thread, then the main thread's turn.
  void press(const char* text, ShortcutState state) {
    // Only for texts parse_accelerator accepts, since its result is dereferenced.
    keyboard_.listener(*parse_accelerator(text), state);
    // The listener call alone emits nothing; the event appears once the main thread's tasks run.
    host_.run_main_thread_tasks();
  }

  // Declared before plugin_, and members are destroyed in reverse order. So plugin_ is destroyed
  // first, while the keyboard its FakeBackend refers to and the host still exist.
  FakePluginHost host_;
  FakeKeyboard keyboard_;
  std::unique_ptr<shell::Plugin> plugin_;
};

TEST_F(GlobalShortcutPluginTest, NothingIsWatchedBeforeThePageRegisters) {
  // The backend is made on the first registration, not at start.
  EXPECT_EQ(keyboard_.backends_made, 0);
  EXPECT_EQ(host_.call("global-shortcut:is_registered", {{"shortcut", "V"}}).value, false);
  // Releasing everything at once is not offered to the page.
  EXPECT_EQ(host_.operations.count("global-shortcut:unregister_all"), 0u);
}

TEST_F(GlobalShortcutPluginTest, RegisteredKeyReportsPressAndReleaseUnderItsText) {
  EXPECT_TRUE(
      host_.call_until_answered("global-shortcut:register", {{"shortcut", "Shift+Alt+K"}}).is_ok);
  EXPECT_EQ(keyboard_.watched, std::vector<std::string>{"Shift+Alt+K"});
  // The query spells the key with a different case and modifier order, yet still finds it.
  EXPECT_EQ(host_.call("global-shortcut:is_registered", {{"shortcut", "alt+shift+k"}}).value, true);

  press("Shift+Alt+K", ShortcutState::pressed);
  press("Shift+Alt+K", ShortcutState::released);
  ASSERT_EQ(host_.emitted.size(), 2u);
  EXPECT_EQ(host_.emitted[0].name, kGlobalShortcutEvent);
  EXPECT_EQ(host_.emitted[0].payload,
            (nlohmann::json{{"shortcut", "Shift+Alt+K"}, {"state", "Pressed"}}));
  EXPECT_EQ(host_.emitted[1].payload,
            (nlohmann::json{{"shortcut", "Shift+Alt+K"}, {"state", "Released"}}));
}

TEST_F(GlobalShortcutPluginTest, UnregisteredKeyIsReleasedAndReportsNothingMore) {
  ASSERT_TRUE(host_.call_until_answered("global-shortcut:register", {{"shortcut", "V"}}).is_ok);
  ASSERT_TRUE(host_.call_until_answered("global-shortcut:register", {{"shortcut", "F13"}}).is_ok);
  // A press already on its way from the backend when the page lets the key go.
  keyboard_.listener(*parse_accelerator("V"), ShortcutState::pressed);
  ASSERT_TRUE(host_.call_until_answered("global-shortcut:unregister", {{"shortcut", "V"}}).is_ok);
  host_.run_main_thread_tasks();

  EXPECT_TRUE(host_.emitted.empty());
  EXPECT_EQ(keyboard_.unwatched, std::vector<std::string>{"V"});
  EXPECT_EQ(host_.call("global-shortcut:is_registered", {{"shortcut", "V"}}).value, false);
  EXPECT_EQ(host_.call("global-shortcut:is_registered", {{"shortcut", "F13"}}).value, true);
  // The backend is made once and kept.
  EXPECT_EQ(keyboard_.backends_made, 1);
}

TEST_F(GlobalShortcutPluginTest, RefusedRegistrationsLeaveNothingRegistered) {
  struct Case {
    nlohmann::json args;
    const char* error_part;
  };
  // A missing key, a number, an unparsable key and the plural key shortcuts are all refused; the
  // error text is matched only by a part.
  const Case cases[] = {
      {nlohmann::json::object(), "`shortcut` must be a string"},
      {{{"shortcut", 5}}, "`shortcut` must be a string"},
      {{{"shortcut", "Mouse4"}}, "invalid shortcut \"Mouse4\""},
      {{{"shortcuts", {"V"}}}, "`shortcut` must be a string"},
  };
  for (const auto& c : cases) {
    const auto answer = host_.call_until_answered("global-shortcut:register", c.args);
    EXPECT_FALSE(answer.is_ok) << c.args;
    EXPECT_NE(answer.value.get<std::string>().find(c.error_part), std::string::npos)
        << answer.value;
  }

  // A refusal from the backend: the registration fails, the key is not registered, unregistering
  // it fails, and nothing is unwatched.
  keyboard_.watch_error = "the keyboard has no such key";
  const auto taken = host_.call_until_answered("global-shortcut:register", {{"shortcut", "V"}});
  EXPECT_FALSE(taken.is_ok);
  EXPECT_NE(taken.value.get<std::string>().find("the keyboard has no such key"), std::string::npos);
  EXPECT_EQ(host_.call("global-shortcut:is_registered", {{"shortcut", "V"}}).value, false);
  EXPECT_FALSE(host_.call_until_answered("global-shortcut:unregister", {{"shortcut", "V"}}).is_ok);
  EXPECT_TRUE(keyboard_.unwatched.empty());
}

TEST_F(GlobalShortcutPluginTest, ASecondRegistrationOfTheSameKeyIsRefused) {
  ASSERT_TRUE(
      host_.call_until_answered("global-shortcut:register", {{"shortcut", "Control"}}).is_ok);
  // Control and Ctrl name the same key, so the second registration is refused and only one key is
  // watched.
  EXPECT_FALSE(host_.call_until_answered("global-shortcut:register", {{"shortcut", "Ctrl"}}).is_ok);
  EXPECT_EQ(keyboard_.watched.size(), 1u);
}

TEST_F(GlobalShortcutPluginTest, TheMainThreadDoesNotWaitWhileTheDesktopAsksTheUser) {
  std::promise<void> user;
  keyboard_.user_answer = user.get_future().share();
  bool answered = false;
  // The operation is called directly with its own responder, so the test can see that it returns
  // unanswered while watch waits for the user.
  host_.operations.at("global-shortcut:register")(
      host_, {{"shortcut", "F13"}},
      shell::Responder([&answered](bool, nlohmann::ordered_json) { answered = true; }));
  // The operation returned without its answer; the main thread goes on serving the page.
  host_.run_main_thread_tasks();
  EXPECT_FALSE(answered);
  EXPECT_EQ(host_.call("global-shortcut:is_registered", {{"shortcut", "F13"}}).value, false);
  // While the desktop is still asking, the key reads as unregistered and a second registration of
  // it is refused.
  EXPECT_FALSE(host_.call("global-shortcut:register", {{"shortcut", "F13"}}).is_ok);

  user.set_value();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The answer arrives through the main thread's tasks, so they are run in a loop until it does or
  // ten seconds pass.
  while (!answered && std::chrono::steady_clock::now() < deadline) {
    host_.run_main_thread_tasks();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_TRUE(answered);
  EXPECT_EQ(host_.call("global-shortcut:is_registered", {{"shortcut", "F13"}}).value, true);
  EXPECT_EQ(keyboard_.watched, std::vector<std::string>{"F13"});
}

TEST_F(GlobalShortcutPluginTest, TheKeyTheDesktopBindsReachesThePageUnderTheRegisteredText) {
  keyboard_.binding = "Ctrl+F13";
  ASSERT_TRUE(
      host_.call_until_answered("global-shortcut:register", {{"shortcut", "ctrl+f13"}}).is_ok);
  // The binding is reported inside watch, so its event is already emitted when the registration
  // answers. It carries the page's text ctrl+f13, not the desktop's Ctrl+F13.
  ASSERT_EQ(host_.emitted.size(), 1u);
  EXPECT_EQ(host_.emitted[0].name, kGlobalShortcutBindingEvent);
  EXPECT_EQ(host_.emitted[0].payload,
            (nlohmann::json{{"shortcut", "ctrl+f13"}, {"binding", "Ctrl+F13"}}));

  // The user binds another key in the desktop's settings later.
  keyboard_.binding_listener(*parse_accelerator("Control+F13"), "Pause");
  host_.run_main_thread_tasks();
  ASSERT_EQ(host_.emitted.size(), 2u);
  EXPECT_EQ(host_.emitted[1].payload,
            (nlohmann::json{{"shortcut", "ctrl+f13"}, {"binding", "Pause"}}));

  // Nothing of a shortcut the page let go.
  ASSERT_TRUE(
      host_.call_until_answered("global-shortcut:unregister", {{"shortcut", "Control+F13"}}).is_ok);
  // After unregistering, a binding report for the key emits nothing.
  keyboard_.binding_listener(*parse_accelerator("Control+F13"), "Scroll_Lock");
  host_.run_main_thread_tasks();
  EXPECT_EQ(host_.emitted.size(), 2u);
}

TEST(GlobalShortcutPluginBackendTest, AMissingWindowSystemRejectsTheRegistration) {
  FakePluginHost host;
  auto plugin = make_global_shortcut_plugin(
      [](GlobalShortcuts::Listener, GlobalShortcuts::BindingListener) {
        // The factory gives an error instead of a backend. start still succeeds, and the error
        // text becomes the answer to the first registration.
        return GlobalShortcutsOutcome{nullptr, "cannot connect to the X display :99"};
      });
  ASSERT_EQ(plugin->start(host), std::nullopt);
  const auto answer = host.call_until_answered("global-shortcut:register", {{"shortcut", "V"}});
  EXPECT_FALSE(answer.is_ok);
  EXPECT_NE(answer.value.get<std::string>().find("cannot connect"), std::string::npos);
  EXPECT_EQ(host.call("global-shortcut:is_registered", {{"shortcut", "V"}}).value, false);
}

}  // namespace
}  // namespace velmora::shortcuts
