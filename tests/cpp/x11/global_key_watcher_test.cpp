// The global key watcher against a real X server (Xvfb), keys pressed through XTest as a
// keyboard would. Key codes are the server's evdev codes of the physical keys.
#include "platform/linux/x11/global_key_watcher.h"

#include <gtest/gtest.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "support/child_process.h"
#include "support/xvfb_server.h"

namespace velmora::platform::x11 {
namespace {

using namespace std::chrono_literals;
using testing::run_command;
using testing::XvfbServer;

constexpr xcb_keycode_t kTab = 23;
constexpr xcb_keycode_t kControlLeft = 37;
constexpr xcb_keycode_t kK = 45;
constexpr xcb_keycode_t kGrave = 49;
constexpr xcb_keycode_t kShiftLeft = 50;
constexpr xcb_keycode_t kV = 55;
constexpr xcb_keycode_t kB = 56;
constexpr xcb_keycode_t kAltLeft = 64;
constexpr xcb_keycode_t kCapsLock = 66;
constexpr xcb_keycode_t kNumLock = 77;
constexpr xcb_keycode_t kF12 = 96;
constexpr xcb_keycode_t kControlRight = 105;
constexpr xcb_keycode_t kF13 = 191;

// Long enough for several auto-repeats at the rate the fixture sets.
constexpr auto kHoldTime = 400ms;
constexpr auto kEventTimeout = 5s;

struct KeyEvent {
  std::string shortcut;
  shortcuts::ShortcutState state;
  bool operator==(const KeyEvent&) const = default;
};

void PrintTo(const KeyEvent& event, std::ostream* out) {
  *out << event.shortcut
       << (event.state == shortcuts::ShortcutState::pressed ? " Pressed" : " Released");
}

KeyEvent pressed(const char* text) {
  return {text, shortcuts::ShortcutState::pressed};
}
KeyEvent released(const char* text) {
  return {text, shortcuts::ShortcutState::released};
}

// What the watcher's listener heard, from its thread.
class EventLog {
 public:
  shortcuts::GlobalShortcuts::Listener listener() {
    return [this](const shortcuts::Accelerator& accelerator, shortcuts::ShortcutState state) {
      std::lock_guard lock(mutex_);
      events_.push_back({shortcuts::canonical_text(accelerator), state});
      changed_.notify_all();
    };
  }
  // The events once there are `count` of them, or all there are after the timeout.
  std::vector<KeyEvent> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, kEventTimeout, [&] { return events_.size() >= count; });
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<KeyEvent> events_;
};

// A keyboard driven through XTest on a connection of its own.
class FakeKeyboard {
 public:
  explicit FakeKeyboard(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)) {}

  void press(xcb_keycode_t keycode) { send(XCB_KEY_PRESS, keycode); }
  void release(xcb_keycode_t keycode) { send(XCB_KEY_RELEASE, keycode); }
  void tap(xcb_keycode_t keycode) {
    press(keycode);
    release(keycode);
  }
  // Holds `keycode` long enough for the server to auto-repeat it.
  void hold(xcb_keycode_t keycode) {
    press(keycode);
    std::this_thread::sleep_for(kHoldTime);
    release(keycode);
  }
  xcb_connection_t* connection() const { return connection_.get(); }

 private:
  void send(std::uint8_t type, xcb_keycode_t keycode) {
    xcb_test_fake_input(connection_.get(), type, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    // A round trip, so the server has taken the key before the test goes on.
    XcbReply<xcb_get_input_focus_reply_t> sync{xcb_get_input_focus_reply(
        connection_.get(), xcb_get_input_focus(connection_.get()), nullptr)};
  }

  XcbConnection connection_;
};

class GlobalKeyWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
    // A short delay and a fast rate, so that a brief hold repeats many times.
    ASSERT_EQ(run_command({"xset", "-display", server_.display(), "r", "rate", "100", "50"}), 0);
    keyboard_ = std::make_unique<FakeKeyboard>(server_.display());
    auto outcome = GlobalKeyWatcher::open(server_.display().c_str(), log_.listener());
    ASSERT_NE(outcome.backend, nullptr) << outcome.error;
    watcher_ = std::move(outcome.backend);
  }

  std::optional<std::string> watch(const char* text) {
    return watcher_->watch(*shortcuts::parse_accelerator(text));
  }

  XvfbServer server_;
  EventLog log_;
  std::unique_ptr<FakeKeyboard> keyboard_;
  std::unique_ptr<shortcuts::GlobalShortcuts> watcher_;
};

TEST_F(GlobalKeyWatcherTest, AHeldKeyGivesOnePressAndOneRelease) {
  ASSERT_EQ(watch("V"), std::nullopt);
  // F12 marks the end: its events come after everything V caused.
  ASSERT_EQ(watch("F12"), std::nullopt);

  keyboard_->hold(kV);
  keyboard_->tap(kF12);
  EXPECT_EQ(log_.wait_for(4),
            (std::vector<KeyEvent>{pressed("V"), released("V"), pressed("F12"), released("F12")}));
}

TEST_F(GlobalKeyWatcherTest, TheServerRepeatsAHeldKey) {
  // Without this the test above would prove nothing: a client that did not ask for detectable
  // auto-repeat sees a held key as many presses and releases.
  xcb_connection_t* connection = keyboard_->connection();
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const std::uint32_t mask = XCB_EVENT_MASK_KEY_PRESS;
  xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
  keyboard_->hold(kB);
  int presses = 0;
  while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection)}) {
    if ((event->response_type & 0x7f) == XCB_KEY_PRESS) ++presses;
  }
  EXPECT_GT(presses, 2);
}

TEST_F(GlobalKeyWatcherTest, AReleasedShortcutReportsNothing) {
  ASSERT_EQ(watch("V"), std::nullopt);
  ASSERT_EQ(watch("F12"), std::nullopt);
  watcher_->unwatch(*shortcuts::parse_accelerator("V"));

  keyboard_->hold(kV);
  keyboard_->tap(kF12);
  EXPECT_EQ(log_.wait_for(2), (std::vector<KeyEvent>{pressed("F12"), released("F12")}));
}

TEST_F(GlobalKeyWatcherTest, AKeyAnotherProgramGrabsIsStillHeardByEveryWatcher) {
  // A hot-key program takes V for itself; watching needs no grab, so it neither fails nor
  // goes deaf, and a second watcher hears the key as well.
  XcbConnection other(xcb_connect(server_.display().c_str(), nullptr));
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other.get())).data->root;
  ASSERT_TRUE(request_succeeded(
      other.get(),
      xcb_grab_key_checked(other.get(), 0, root, 0, kV, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
  EventLog second_log;
  auto second = GlobalKeyWatcher::open(server_.display().c_str(), second_log.listener());
  ASSERT_NE(second.backend, nullptr) << second.error;
  ASSERT_EQ(watch("V"), std::nullopt);
  ASSERT_EQ(second.backend->watch(*shortcuts::parse_accelerator("V")), std::nullopt);

  keyboard_->tap(kV);
  const std::vector<KeyEvent> expected{pressed("V"), released("V")};
  EXPECT_EQ(log_.wait_for(2), expected);
  EXPECT_EQ(second_log.wait_for(2), expected);
}

TEST_F(GlobalKeyWatcherTest, KeysAreFoundByTheirPlaceInAnyLayout) {
  // In a Cyrillic layout the key of V carries "м"; the page still names it "V".
  ASSERT_EQ(run_command({"setxkbmap", "-display", server_.display(), "ru"}), 0);
  auto outcome = GlobalKeyWatcher::open(server_.display().c_str(), log_.listener());
  ASSERT_NE(outcome.backend, nullptr) << outcome.error;
  watcher_ = std::move(outcome.backend);
  ASSERT_EQ(watch("V"), std::nullopt);
  keyboard_->tap(kV);
  EXPECT_EQ(log_.wait_for(2), (std::vector<KeyEvent>{pressed("V"), released("V")}));
}

// One shortcut, the keys pressed in order and released in reverse, and what is reported.
struct KeyCase {
  const char* name;
  const char* shortcut;
  std::vector<xcb_keycode_t> keys;
  // Lock keys toggled on before and off after.
  std::vector<xcb_keycode_t> locks;
};

void PrintTo(const KeyCase& c, std::ostream* out) {
  *out << c.name;
}

class GlobalShortcutKeyTest : public GlobalKeyWatcherTest,
                              public ::testing::WithParamInterface<KeyCase> {};

TEST_P(GlobalShortcutKeyTest, PressAndReleaseAreReportedOnce) {
  const KeyCase& key_case = GetParam();
  ASSERT_EQ(watch(key_case.shortcut), std::nullopt);
  ASSERT_EQ(watch("F12"), std::nullopt);

  for (const auto lock : key_case.locks) keyboard_->tap(lock);
  for (const auto key : key_case.keys) keyboard_->press(key);
  std::this_thread::sleep_for(kHoldTime);
  for (auto key = key_case.keys.rbegin(); key != key_case.keys.rend(); ++key) {
    keyboard_->release(*key);
  }
  for (const auto lock : key_case.locks) keyboard_->tap(lock);
  keyboard_->tap(kF12);

  const std::string text = key_case.shortcut;
  EXPECT_EQ(log_.wait_for(4), (std::vector<KeyEvent>{{text, shortcuts::ShortcutState::pressed},
                                                     {text, shortcuts::ShortcutState::released},
                                                     pressed("F12"),
                                                     released("F12")}));
}

INSTANTIATE_TEST_SUITE_P(
    Keys, GlobalShortcutKeyTest,
    ::testing::Values(KeyCase{"F13", "F13", {kF13}, {}},
                      KeyCase{"LeftControl", "Control", {kControlLeft}, {}},
                      KeyCase{"RightControl", "Control", {kControlRight}, {}},
                      KeyCase{"Backquote", "Backquote", {kGrave}, {}},
                      KeyCase{"Tab", "Tab", {kTab}, {}},
                      KeyCase{"Combination", "Shift+Alt+K", {kShiftLeft, kAltLeft, kK}, {}},
                      KeyCase{"WithNumLock", "V", {kV}, {kNumLock}},
                      KeyCase{"WithCapsLock", "V", {kV}, {kCapsLock}},
                      KeyCase{"WithBothLocks", "V", {kV}, {kNumLock, kCapsLock}}),
    [](const ::testing::TestParamInfo<KeyCase>& param) { return std::string(param.param.name); });

TEST_F(GlobalKeyWatcherTest, ModifiersMustMatchThePress) {
  ASSERT_EQ(watch("Shift+Alt+K"), std::nullopt);
  ASSERT_EQ(watch("F12"), std::nullopt);
  // K alone, and K with Shift only, are not the shortcut.
  keyboard_->tap(kK);
  keyboard_->press(kShiftLeft);
  keyboard_->tap(kK);
  keyboard_->release(kShiftLeft);
  // V is watched alone: with Control held it is another shortcut.
  ASSERT_EQ(watch("V"), std::nullopt);
  keyboard_->press(kControlLeft);
  keyboard_->tap(kV);
  keyboard_->release(kControlLeft);
  keyboard_->tap(kF12);
  EXPECT_EQ(log_.wait_for(2), (std::vector<KeyEvent>{pressed("F12"), released("F12")}));
}

// A plain X window with the keyboard focus that writes down the key codes it is given.
class TypingTarget {
 public:
  explicit TypingTarget(const std::string& display)
      : connection_(xcb_connect(display.c_str(), nullptr)) {
    xcb_connection_t* connection = connection_.get();
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    window_ = xcb_generate_id(connection);
    const std::uint32_t values[] = {XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                    XCB_EVENT_MASK_FOCUS_CHANGE};
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 200, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_EVENT_MASK,
                      values);
    xcb_map_window(connection, window_);
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
    XcbReply<xcb_get_input_focus_reply_t> sync{
        xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr)};
  }

  // Presses of `keycode` heard so far, after a last look for stragglers.
  int presses_of(xcb_keycode_t keycode) {
    std::this_thread::sleep_for(200ms);
    while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(connection_.get())}) {
      if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
        presses_.push_back(reinterpret_cast<const xcb_key_press_event_t*>(event.get())->detail);
      }
    }
    return static_cast<int>(std::count(presses_.begin(), presses_.end(), keycode));
  }

 private:
  XcbConnection connection_;
  xcb_window_t window_ = 0;
  std::vector<xcb_keycode_t> presses_;
};

TEST_F(GlobalKeyWatcherTest, TheWindowInFrontStillGetsEveryKey) {
  TypingTarget target(server_.display());
  ASSERT_EQ(watch("V"), std::nullopt);
  // A real typing program: xdotool presses and releases each letter through XTest.
  ASSERT_EQ(run_command({"env", "DISPLAY=" + server_.display(), "xdotool", "type", "--delay", "20",
                         "vova has five vowels"}),
            0);
  EXPECT_EQ(target.presses_of(kV), 4);
  std::vector<KeyEvent> expected;
  for (int i = 0; i < 4; ++i) {
    expected.push_back(pressed("V"));
    expected.push_back(released("V"));
  }
  EXPECT_EQ(log_.wait_for(8), expected);
}

}  // namespace
}  // namespace velmora::platform::x11
