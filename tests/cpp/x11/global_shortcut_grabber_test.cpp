// The X11 key grabs against a real X server (Xvfb), keys pressed through XTest as a keyboard
// would. Key codes are the server's evdev codes of the physical keys.
#include "platform/linux/x11/global_shortcut_grabber.h"

#include <gtest/gtest.h>
#include <xcb/xtest.h>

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
  ShortcutState state;
  bool operator==(const KeyEvent&) const = default;
};

void PrintTo(const KeyEvent& event, std::ostream* out) {
  *out << event.shortcut << (event.state == ShortcutState::pressed ? " Pressed" : " Released");
}

KeyEvent pressed(const char* text) {
  return {text, ShortcutState::pressed};
}
KeyEvent released(const char* text) {
  return {text, ShortcutState::released};
}

// What the grabber's listener heard, from its thread.
class EventLog {
 public:
  GlobalShortcuts::Listener listener() {
    return [this](const shortcuts::Accelerator& accelerator, ShortcutState state) {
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

class GlobalShortcutGrabberTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(server_.display().empty()) << "Xvfb did not start";
    // A short delay and a fast rate, so that a brief hold repeats many times.
    ASSERT_EQ(run_command({"xset", "-display", server_.display(), "r", "rate", "100", "50"}), 0);
    keyboard_ = std::make_unique<FakeKeyboard>(server_.display());
    auto outcome = GlobalShortcutGrabber::open(server_.display().c_str(), log_.listener());
    ASSERT_NE(outcome.backend, nullptr) << outcome.error;
    grabber_.reset(static_cast<GlobalShortcutGrabber*>(outcome.backend.release()));
  }

  std::optional<std::string> grab(const char* text) {
    return grabber_->grab(*shortcuts::parse_accelerator(text));
  }

  XvfbServer server_;
  EventLog log_;
  std::unique_ptr<FakeKeyboard> keyboard_;
  std::unique_ptr<GlobalShortcutGrabber> grabber_;
};

TEST_F(GlobalShortcutGrabberTest, AHeldKeyGivesOnePressAndOneRelease) {
  ASSERT_TRUE(grabber_->has_detectable_auto_repeat());
  ASSERT_EQ(grab("V"), std::nullopt);
  // F12 marks the end: its events come after everything V caused.
  ASSERT_EQ(grab("F12"), std::nullopt);

  keyboard_->hold(kV);
  keyboard_->tap(kF12);
  EXPECT_EQ(log_.wait_for(4),
            (std::vector<KeyEvent>{pressed("V"), released("V"), pressed("F12"), released("F12")}));
}

TEST_F(GlobalShortcutGrabberTest, TheServerRepeatsAHeldKey) {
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

TEST_F(GlobalShortcutGrabberTest, AReleasedShortcutReportsNothing) {
  ASSERT_EQ(grab("V"), std::nullopt);
  ASSERT_EQ(grab("F12"), std::nullopt);
  grabber_->release(*shortcuts::parse_accelerator("V"));

  keyboard_->hold(kV);
  keyboard_->tap(kF12);
  EXPECT_EQ(log_.wait_for(2), (std::vector<KeyEvent>{pressed("F12"), released("F12")}));
}

TEST_F(GlobalShortcutGrabberTest, AKeyAnotherProgramHoldsIsRefused) {
  ASSERT_EQ(grab("V"), std::nullopt);
  EventLog other_log;
  auto other = GlobalShortcutGrabber::open(server_.display().c_str(), other_log.listener());
  ASSERT_NE(other.backend, nullptr);
  const auto error = other.backend->grab(*shortcuts::parse_accelerator("V"));
  ASSERT_TRUE(error.has_value());
  EXPECT_EQ(*error, "another program holds the key");
  // The refused program holds nothing: once the first lets go, it may take the key.
  grabber_->release(*shortcuts::parse_accelerator("V"));
  EXPECT_EQ(other.backend->grab(*shortcuts::parse_accelerator("V")), std::nullopt);
}

TEST_F(GlobalShortcutGrabberTest, KeysAreFoundByTheirPlaceInAnyLayout) {
  // In a Cyrillic layout the key of V carries "м"; the page still names it "V".
  ASSERT_EQ(run_command({"setxkbmap", "-display", server_.display(), "ru"}), 0);
  auto outcome = GlobalShortcutGrabber::open(server_.display().c_str(), log_.listener());
  grabber_.reset(static_cast<GlobalShortcutGrabber*>(outcome.backend.release()));
  ASSERT_EQ(grab("V"), std::nullopt);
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

class GlobalShortcutKeyTest : public GlobalShortcutGrabberTest,
                              public ::testing::WithParamInterface<KeyCase> {};

TEST_P(GlobalShortcutKeyTest, PressAndReleaseAreReportedOnce) {
  const KeyCase& key_case = GetParam();
  ASSERT_EQ(grab(key_case.shortcut), std::nullopt);
  ASSERT_EQ(grab("F12"), std::nullopt);

  for (const auto lock : key_case.locks) keyboard_->tap(lock);
  for (const auto key : key_case.keys) keyboard_->press(key);
  std::this_thread::sleep_for(kHoldTime);
  for (auto key = key_case.keys.rbegin(); key != key_case.keys.rend(); ++key) {
    keyboard_->release(*key);
  }
  for (const auto lock : key_case.locks) keyboard_->tap(lock);
  keyboard_->tap(kF12);

  const std::string text = key_case.shortcut;
  EXPECT_EQ(log_.wait_for(4), (std::vector<KeyEvent>{{text, ShortcutState::pressed},
                                                     {text, ShortcutState::released},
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

TEST_F(GlobalShortcutGrabberTest, ModifiersMustMatchThePress) {
  ASSERT_EQ(grab("Shift+Alt+K"), std::nullopt);
  ASSERT_EQ(grab("F12"), std::nullopt);
  // K alone, and K with Shift only, are not the shortcut.
  keyboard_->tap(kK);
  keyboard_->press(kShiftLeft);
  keyboard_->tap(kK);
  keyboard_->release(kShiftLeft);
  keyboard_->tap(kF12);
  EXPECT_EQ(log_.wait_for(2), (std::vector<KeyEvent>{pressed("F12"), released("F12")}));
}

}  // namespace
}  // namespace velmora::platform::x11
