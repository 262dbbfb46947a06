#pragma once

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/linux/portal/portal_bus.h"
#include "shortcuts/global_shortcuts.h"

namespace velmora::platform::portal {

inline constexpr char kGlobalShortcutsInterface[] = "org.freedesktop.portal.GlobalShortcuts";

// Global shortcuts through the desktop's GlobalShortcuts portal, for a Wayland session, where no
// program may read the keyboard while another has the focus. The program proposes each key as the
// shortcut's preferred trigger; the desktop decides which key triggers it (it may ask the user),
// and says so through the binding listener. A shortcut's id is its accelerator's canonical text.
//
// The desktop binds a session's shortcuts once: every change of the watched set binds them anew
// in a new session, and the old session is closed once the new one holds.
//
// Threads: one thread of the backend's own alone uses its bus; it calls both listeners. `watch`
// and `unwatch` run there too, one after another, while the caller waits; a desktop that asks
// the user keeps `watch` waiting until the user answers (at most `Timeouts::user_choice`).
class PortalGlobalShortcuts final : public shortcuts::GlobalShortcuts {
  struct Key {
    explicit Key() = default;
  };

 public:
  struct Timeouts {
    // A call that the portal answers by itself.
    std::chrono::milliseconds reply{10'000};
    // Binding, which the desktop may put to the user.
    std::chrono::milliseconds user_choice{120'000};
  };

  // Fails when the session bus cannot be reached or the desktop offers no GlobalShortcuts portal.
  // `description` is what the desktop shows the user beside every shortcut of the program.
  static shortcuts::GlobalShortcutsOutcome open(Listener listener, BindingListener binding_listener,
                                                std::string description, Timeouts timeouts);
  static shortcuts::GlobalShortcutsOutcome open(Listener listener, BindingListener binding_listener,
                                                std::string description) {
    return open(std::move(listener), std::move(binding_listener), std::move(description),
                Timeouts{});
  }

  PortalGlobalShortcuts(Key, Listener listener, BindingListener binding_listener,
                        std::string description, Timeouts timeouts);
  ~PortalGlobalShortcuts() override;

  std::optional<std::string> watch(const shortcuts::Accelerator& accelerator) override;
  void unwatch(const shortcuts::Accelerator& accelerator) override;

 private:
  // Runs `task` on the backend's thread and waits for it.
  void run_on_thread(std::function<void()> task);

  // Backend thread only, from here on.
  void run(std::promise<std::optional<std::string>>& started);
  void run_tasks();
  // Binds `accelerators` in a new session that replaces the current one; none or the error.
  std::optional<std::string> bind(const std::vector<shortcuts::Accelerator>& accelerators);
  void close_session();
  void on_activation(GVariant* parameters, shortcuts::ShortcutState state);
  void on_shortcuts_changed(GVariant* parameters);
  void report_bindings(GVariant* list, const std::vector<shortcuts::Accelerator>& among);
  static const shortcuts::Accelerator* find_by_id(const std::vector<shortcuts::Accelerator>& among,
                                                  std::string_view id);

  const Listener listener_;
  const BindingListener binding_listener_;
  const std::string description_;
  const Timeouts timeouts_;

  std::unique_ptr<PortalBus> bus_;
  std::vector<PortalBus::Subscription> subscriptions_;
  std::string session_path_;
  std::vector<shortcuts::Accelerator> watched_;
  std::set<shortcuts::Accelerator> held_;

  std::mutex tasks_mutex_;
  std::deque<std::function<void()>> tasks_;
  GMainContext* context_ = nullptr;  // the bus's; set before the thread reports its start
  std::atomic<bool> is_stopping_{false};
  // Started last, joined first.
  std::thread thread_;
};

}  // namespace velmora::platform::portal
