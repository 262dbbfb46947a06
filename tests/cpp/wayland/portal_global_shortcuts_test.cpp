// Global shortcuts through the real portal service of the Wayland test session, with the
// recipe's stand-in GlobalShortcuts backend pressing the keys, and on buses without one.
#include "platform/linux/portal/portal_global_shortcuts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "platform/linux/portal/shortcut_trigger.h"
#include "support/private_session_bus.h"
#include "support/session_tools.h"

namespace velmora::platform::portal {
namespace {

using shortcuts::parse_accelerator;

// What the listeners heard, in order, as "V pressed" and "V bound to v".
class Heard {
 public:
  shortcuts::GlobalShortcuts::Listener listener() {
    return [this](const shortcuts::Accelerator& accelerator, shortcuts::ShortcutState state) {
      add(shortcuts::canonical_text(accelerator) +
          (state == shortcuts::ShortcutState::pressed ? " pressed" : " released"));
    };
  }
  shortcuts::GlobalShortcuts::BindingListener binding_listener() {
    return [this](const shortcuts::Accelerator& accelerator, const std::string& binding) {
      add(shortcuts::canonical_text(accelerator) + " bound to " + binding);
    };
  }
  // Waits until `count` lines were heard; all of them.
  std::vector<std::string> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return lines_.size() >= count; });
    return lines_;
  }

 private:
  void add(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
    changed_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

// What the stand-in desktop does when the user presses or releases a bound key; how many
// sessions it told.
int desktop_key(const char* action, const std::string& id) {
  const std::string answer = testing::command_output(
      "busctl --user call org.freedesktop.impl.portal.desktop.fake /org/freedesktop/portal/desktop "
      "org.example.FakeShortcuts " +
      std::string(action) + " s '" + id + "'");
  return answer.rfind("u ", 0) == 0 ? std::stoi(answer.substr(2)) : -1;
}

TEST(PortalGlobalShortcutsTest, TheDesktopsPressesAndReleasesOfBoundKeysReachTheListener) {
  Heard heard;
  auto outcome =
      PortalGlobalShortcuts::open(heard.listener(), heard.binding_listener(), "Вельмора: рация");
  ASSERT_TRUE(outcome.backend) << outcome.error;
  auto& backend = *outcome.backend;

  ASSERT_EQ(backend.watch(*parse_accelerator("V")), std::nullopt);
  // The stand-in binds the trigger the program proposed and says so.
  EXPECT_EQ(heard.wait_for(1), std::vector<std::string>{"V bound to v"});
  ASSERT_EQ(desktop_key("Press", "V"), 1);
  // A second press without a release (a key held) is not a second press.
  ASSERT_EQ(desktop_key("Press", "V"), 1);
  ASSERT_EQ(desktop_key("Release", "V"), 1);
  EXPECT_EQ(heard.wait_for(3),
            (std::vector<std::string>{"V bound to v", "V pressed", "V released"}));

  // A second key: both are bound anew in one session, the first one's session is gone.
  ASSERT_EQ(backend.watch(*parse_accelerator("Control+F13")), std::nullopt);
  auto lines = heard.wait_for(5);
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ((std::vector<std::string>{lines[3], lines[4]}),
            (std::vector<std::string>{"V bound to v", "Control+F13 bound to CTRL+F13"}));
  EXPECT_EQ(desktop_key("Press", "V"), 1);
  EXPECT_EQ(desktop_key("Press", "Control+F13"), 1);
  EXPECT_EQ(heard.wait_for(7).back(), "Control+F13 pressed");

  // Let go of V: the desktop no longer has it bound, the other key goes on.
  backend.unwatch(*parse_accelerator("V"));
  EXPECT_EQ(desktop_key("Release", "V"), 0);
  EXPECT_EQ(desktop_key("Release", "Control+F13"), 1);
  lines = heard.wait_for(9);
  EXPECT_EQ(lines.back(), "Control+F13 released");
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "V released"), 1);
}

TEST(PortalGlobalShortcutsTest, ADesktopWithoutTheShortcutsPortalIsToldAtOnce) {
  std::string error;
  // A bus with no portal at all, then one whose portal has no GlobalShortcuts (as Debian 12's
  // GNOME and every wlroots desktop).
  auto bus = testing::PrivateSessionBus::start(error);
  ASSERT_TRUE(bus) << error;
  Heard heard;
  auto outcome = PortalGlobalShortcuts::open(heard.listener(), heard.binding_listener(), "x");
  EXPECT_FALSE(outcome.backend);
  EXPECT_NE(outcome.error.find("this desktop offers no GlobalShortcuts portal"), std::string::npos)
      << outcome.error;

  testing::ChildProcess portal({"/usr/bin/python3",
                                testing::wayland_test_folder() + "/fake_screencast_portal.py",
                                "cancel"});
  ASSERT_TRUE(testing::wait_for_bus_name("org.freedesktop.portal.Desktop"));
  outcome = PortalGlobalShortcuts::open(heard.listener(), heard.binding_listener(), "x");
  EXPECT_FALSE(outcome.backend);
  EXPECT_NE(outcome.error.find("this desktop offers no GlobalShortcuts portal"), std::string::npos)
      << outcome.error;
}

TEST(PreferredTriggerTest, AcceleratorsAreWrittenAsTheDesktopsShortcutTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"V", "v"},
      {"5", "5"},
      {"F13", "F13"},
      {"Backquote", "grave"},
      {"CapsLock", "Caps_Lock"},
      {"Space", "space"},
      {"Tab", "Tab"},
      {"Alt", "Alt_L"},
      {"Control", "Control_L"},
      {"Shift", "Shift_L"},
      {"Shift+Alt+Super+Ctrl+K", "CTRL+ALT+SHIFT+LOGO+k"},
  };
  for (const auto& [accelerator, trigger] : cases) {
    EXPECT_EQ(preferred_trigger(*parse_accelerator(accelerator)), trigger) << accelerator;
  }
}

}  // namespace
}  // namespace velmora::platform::portal
