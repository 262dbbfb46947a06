/*
 * Runs the GlobalShortcuts portal conversation on a thread of its own. `open` starts that thread,
 * which connects to the bus, probes the interface's version property and subscribes to Activated,
 * Deactivated and ShortcutsChanged, then hands back success or the failure text through a promise.
 * `watch` and `unwatch` queue closures through `run_on_thread`, and the thread runs them between
 * main-context iterations, so each rebind (CreateSession then BindShortcuts) finishes before the
 * next begins. Signal handlers run on the same thread, ignore other sessions and use `held_` to
 * turn the desktop's events into one press and one release per hold.
 */
#include "platform/linux/portal/portal_global_shortcuts.h"

#include <algorithm>
#include <cstdio>
#include <future>
#include <utility>

#include "platform/linux/portal/shortcut_trigger.h"

namespace velmora::platform::portal {
namespace {

// kCallFailed and kBadAnswer both fall through to the generic message after the switch. The
// no-answer and refused messages name the step but drop the detail; for example, kRefused at step
// "BindShortcuts" gives "the desktop refused BindShortcuts".
std::string failure_text(const PortalFailure& failure) {
  const std::string detail = failure.detail.empty() ? "" : ": " + failure.detail;
  switch (failure.kind) {
    case PortalFailure::Kind::kNoBus:
      return "the session bus cannot be reached" + detail;
    case PortalFailure::Kind::kNoPortal:
      return "this desktop offers no GlobalShortcuts portal" + detail;
    case PortalFailure::Kind::kNoAnswer:
      return "the desktop did not answer " + failure.step + " in time";
    case PortalFailure::Kind::kCancelled:
      return "the desktop's shortcut dialog was dismissed";
    case PortalFailure::Kind::kRefused:
      return "the desktop refused " + failure.step;
    case PortalFailure::Kind::kCallFailed:
    case PortalFailure::Kind::kBadAnswer:
      break;
  }
  return "the GlobalShortcuts portal failed at " + failure.step + detail;
}

// The first argument of a portal signal, a session handle sent as an object path or a string.
std::string first_text(GVariant* parameters) {
  // An empty tuple, or a first child of another type, gives an empty string; callers compare it
  // with a non-empty session path, so the signal is then dropped.
  if (g_variant_n_children(parameters) == 0) return {};
  GVariantPtr first(g_variant_get_child_value(parameters, 0));
  if (!g_variant_is_of_type(first.get(), G_VARIANT_TYPE_STRING) &&
      !g_variant_is_of_type(first.get(), G_VARIANT_TYPE_OBJECT_PATH)) {
    return {};
  }
  return g_variant_get_string(first.get(), nullptr);
}

// The builder's result is a floating a{sv} holding only the request token, meant to be consumed by
// an "@a{sv}" slot of g_variant_new.
GVariant* options_with_token(const std::string& token) {
  GVariantBuilder options;
  g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&options, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  return g_variant_builder_end(&options);
}

}  // namespace

shortcuts::GlobalShortcutsOutcome PortalGlobalShortcuts::open(Listener listener,
                                                              BindingListener binding_listener,
                                                              std::string description,
                                                              Timeouts timeouts) {
  // Key is private, so only `open` can build the object this way and the thread is always
  // attached.
  auto backend = std::make_unique<PortalGlobalShortcuts>(
      Key{}, std::move(listener), std::move(binding_listener), std::move(description), timeouts);
  std::promise<std::optional<std::string>> started;
  auto result = started.get_future();
  // The thread gets a raw pointer while the unique_ptr stays here; `run` uses `started` only up to
  // its set_value, which `result.get()` below waits for before this frame can end.
  backend->thread_ = std::thread([raw = backend.get(), &started] { raw->run(started); });
  if (auto error = result.get()) {
    backend->thread_.join();
    return {nullptr, std::move(*error)};
  }
  return {std::move(backend), {}};
}

PortalGlobalShortcuts::PortalGlobalShortcuts(Key, Listener listener,
                                             BindingListener binding_listener,
                                             std::string description, Timeouts timeouts)
    : listener_(std::move(listener)),
      binding_listener_(std::move(binding_listener)),
      description_(std::move(description)),
      timeouts_(timeouts) {}

PortalGlobalShortcuts::~PortalGlobalShortcuts() {
  // The wakeup makes a blocked g_main_context_iteration return so the loop sees the flag.
  // `context_` stays null only when `run` failed before setting it, and the thread has then
  // already ended.
  is_stopping_ = true;
  if (context_ != nullptr) g_main_context_wakeup(context_);
  if (thread_.joinable()) thread_.join();
}

std::optional<std::string> PortalGlobalShortcuts::watch(const shortcuts::Accelerator& accelerator) {
  std::optional<std::string> error;
  run_on_thread([&] {
    // An accelerator that is already watched returns no error and causes no rebind.
    if (std::find(watched_.begin(), watched_.end(), accelerator) != watched_.end()) return;
    // The rebind works on a copy, so if binding fails, `watched_` and the live session are left as
    // they were and only the error is returned.
    auto next = watched_;
    next.push_back(accelerator);
    error = bind(next);
    if (!error) watched_ = std::move(next);
  });
  return error;
}

void PortalGlobalShortcuts::unwatch(const shortcuts::Accelerator& accelerator) {
  run_on_thread([&] {
    auto next = watched_;
    std::erase(next, accelerator);
    // Removing a key that is not watched leaves the size unchanged and does nothing.
    if (next.size() == watched_.size()) return;
    // Clearing the hold means a later `watch` of the same key starts with no press recorded.
    held_.erase(accelerator);
    // With nothing left, the session is closed rather than bound to an empty list; `close_session`
    // also clears `held_`.
    if (next.empty()) {
      close_session();
    } else if (const auto error = bind(next)) {
      // The old session stays, with the key still bound on the desktop; its events are no
      // longer taken.
      std::fprintf(stderr, "global shortcut %s stays bound on the desktop\n",
                   shortcuts::canonical_text(accelerator).c_str());
    }
    // `watched_` takes the shorter list even when the rebind failed, so `on_activation` ignores
    // the removed key from now on.
    watched_ = std::move(next);
  });
}

// The caller blocks in `done.get()` until the backend thread's `run_tasks` has called the closure,
// which is why the queued lambda can hold `packaged` by reference. An exception thrown by `task`
// resurfaces here. `context_` is set because `open` returns an object only after the thread has
// set it.
void PortalGlobalShortcuts::run_on_thread(std::function<void()> task) {
  std::packaged_task<void()> packaged(std::move(task));
  std::future<void> done = packaged.get_future();
  {
    std::lock_guard lock(tasks_mutex_);
    tasks_.emplace_back([&packaged] { packaged(); });
  }
  g_main_context_wakeup(context_);
  done.get();
}

void PortalGlobalShortcuts::run(std::promise<std::optional<std::string>>& started) {
  auto connected = PortalBus::connect();
  if (auto* failure = std::get_if<PortalFailure>(&connected)) {
    started.set_value(failure_text(*failure));
    return;
  }
  // The version value itself is ignored: reading it only probes for the interface, and any failure
  // makes `open` fail.
  bus_ = std::get<std::unique_ptr<PortalBus>>(std::move(connected));
  // The interface exists only where a desktop backend implements it.
  if (auto version = bus_->property(kGlobalShortcutsInterface, "version", timeouts_.reply);
      auto* failure = std::get_if<PortalFailure>(&version)) {
    bus_.reset();
    started.set_value(failure_text(*failure));
    return;
  }
  subscriptions_.push_back(bus_->subscribe(
      kGlobalShortcutsInterface, "Activated", kPortalObjectPath,
      [this](GVariant* p) { on_activation(p, shortcuts::ShortcutState::pressed); }));
  subscriptions_.push_back(bus_->subscribe(
      kGlobalShortcutsInterface, "Deactivated", kPortalObjectPath,
      [this](GVariant* p) { on_activation(p, shortcuts::ShortcutState::released); }));
  subscriptions_.push_back(bus_->subscribe(kGlobalShortcutsInterface, "ShortcutsChanged",
                                           kPortalObjectPath,
                                           [this](GVariant* p) { on_shortcuts_changed(p); }));
  // `context_` is written before the promise is set, so it is visible to every call made after
  // `open` returns.
  context_ = bus_->context();
  started.set_value(std::nullopt);

  while (!is_stopping_) {
    // Tasks only here, never inside the waits of a task: one conversation at a time.
    run_tasks();
    // Blocks until a signal, a reply or a wakeup arrives, then the loop checks the flag and runs
    // any newly queued tasks.
    g_main_context_iteration(context_, TRUE);
  }
  // Tasks queued before the stop still run, so no caller waiting in `run_on_thread` stays blocked.
  // The session is closed and the subscriptions dropped before the bus they belong to.
  run_tasks();
  close_session();
  subscriptions_.clear();
  bus_.reset();
}

void PortalGlobalShortcuts::run_tasks() {
  std::deque<std::function<void()>> tasks;
  {
    std::lock_guard lock(tasks_mutex_);
    // Swapping the queue out lets tasks run without holding the mutex; a task queued meanwhile
    // waits for the next pass.
    tasks.swap(tasks_);
  }
  for (auto& task : tasks) task();
}

std::optional<std::string> PortalGlobalShortcuts::bind(
    const std::vector<shortcuts::Accelerator>& accelerators) {
  // The session token is chosen here so the session's path can be derived from it when
  // CreateSession's answer names no session handle.
  const std::string session_token = bus_->new_token("session");
  // The second timeout bounds the wait for the request's answer; creating a session involves no
  // user, so both use `reply`.
  auto created = bus_->request(
      kGlobalShortcutsInterface, "CreateSession",
      [&](const std::string& token) {
        GVariantBuilder options;
        g_variant_builder_init(&options, G_VARIANT_TYPE_VARDICT);
        g_variant_builder_add(&options, "{sv}", "handle_token",
                              g_variant_new_string(token.c_str()));
        g_variant_builder_add(&options, "{sv}", "session_handle_token",
                              g_variant_new_string(session_token.c_str()));
        return g_variant_new("(a{sv})", &options);
      },
      timeouts_.reply, timeouts_.reply);
  if (auto* failure = std::get_if<PortalFailure>(&created)) return failure_text(*failure);
  const std::string session_path = session_handle_of(std::get<GVariantPtr>(created).get())
                                       .value_or(bus_->handle_path("session", session_token));

  auto bound = bus_->request(
      kGlobalShortcutsInterface, "BindShortcuts",
      [&](const std::string& token) {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
        // Each entry is (id, properties). The id is the canonical text that `find_by_id` matches
        // in later signals, and every shortcut carries the same description.
        for (const auto& accelerator : accelerators) {
          GVariantBuilder properties;
          g_variant_builder_init(&properties, G_VARIANT_TYPE_VARDICT);
          g_variant_builder_add(&properties, "{sv}", "description",
                                g_variant_new_string(description_.c_str()));
          g_variant_builder_add(&properties, "{sv}", "preferred_trigger",
                                g_variant_new_string(preferred_trigger(accelerator).c_str()));
          g_variant_builder_add(&list, "(sa{sv})", shortcuts::canonical_text(accelerator).c_str(),
                                &properties);
        }
        // The arguments are the new session's path, the shortcut list, an empty parent-window
        // identifier and the options holding the request token.
        return g_variant_new("(oa(sa{sv})s@a{sv})", session_path.c_str(), &list, "",
                             options_with_token(token));
      },
      timeouts_.reply, timeouts_.user_choice);
  // On failure only the new session is closed; the current session and its bindings stay in force.
  if (auto* failure = std::get_if<PortalFailure>(&bound)) {
    bus_->close_session(session_path);
    return failure_text(*failure);
  }
  // The old session goes; a key still held stays held through the change.
  const std::string old_session = std::exchange(session_path_, session_path);
  if (!old_session.empty()) bus_->close_session(old_session);
  // Holds on keys missing from the new list are dropped, while kept keys stay held so their later
  // Deactivated is still reported.
  std::erase_if(held_, [&](const shortcuts::Accelerator& held) {
    return std::find(accelerators.begin(), accelerators.end(), held) == accelerators.end();
  });
  // If the answer carries a shortcuts list, the triggers the desktop chose are reported at once.
  GVariantPtr list(g_variant_lookup_value(std::get<GVariantPtr>(bound).get(), "shortcuts",
                                          G_VARIANT_TYPE("a(sa{sv})")));
  if (list) report_bindings(list.get(), accelerators);
  return std::nullopt;
}

void PortalGlobalShortcuts::close_session() {
  // Does nothing without a session. Clearing `held_` means no release is ever reported for keys
  // held when the session closed.
  if (session_path_.empty()) return;
  bus_->close_session(session_path_);
  session_path_.clear();
  held_.clear();
}

const shortcuts::Accelerator* PortalGlobalShortcuts::find_by_id(
    const std::vector<shortcuts::Accelerator>& among, std::string_view id) {
  // A linear search by canonical text; the returned pointer points into `among` and stays valid
  // only while that vector is unchanged.
  for (const auto& accelerator : among) {
    if (shortcuts::canonical_text(accelerator) == id) return &accelerator;
  }
  return nullptr;
}

void PortalGlobalShortcuts::on_activation(GVariant* parameters, shortcuts::ShortcutState state) {
  // Signals come from the shared portal object for any session, so only those that name the
  // current session and carry an id are used.
  if (session_path_.empty() || first_text(parameters) != session_path_ ||
      g_variant_n_children(parameters) < 2) {
    return;
  }
  GVariantPtr id(g_variant_get_child_value(parameters, 1));
  if (!g_variant_is_of_type(id.get(), G_VARIANT_TYPE_STRING)) return;
  const auto* accelerator = find_by_id(watched_, g_variant_get_string(id.get(), nullptr));
  if (accelerator == nullptr) return;
  // One press per hold, and a release only after a press.
  const bool is_changed = state == shortcuts::ShortcutState::pressed
                              ? held_.insert(*accelerator).second
                              : held_.erase(*accelerator) > 0;
  // For example, Activated, Activated, Deactivated for one key: the first insert succeeds
  // (pressed), the second fails (nothing), and the erase succeeds (released). The listener runs on
  // the backend thread.
  if (is_changed) listener_(*accelerator, state);
}

void PortalGlobalShortcuts::on_shortcuts_changed(GVariant* parameters) {
  if (session_path_.empty() || first_text(parameters) != session_path_ ||
      g_variant_n_children(parameters) < 2) {
    return;
  }
  GVariantPtr list(g_variant_get_child_value(parameters, 1));
  // The desktop's new triggers are matched against `watched_`, the set currently bound.
  if (g_variant_is_of_type(list.get(), G_VARIANT_TYPE("a(sa{sv})")))
    report_bindings(list.get(), watched_);
}

void PortalGlobalShortcuts::report_bindings(GVariant* list,
                                            const std::vector<shortcuts::Accelerator>& among) {
  // Without a binding listener the list is not read at all.
  if (!binding_listener_) return;
  GVariantIter iter;
  g_variant_iter_init(&iter, list);
  const gchar* id = nullptr;
  GVariant* properties = nullptr;
  // "&s" borrows the id from the list, while "@a{sv}" returns a new reference that `owned`
  // releases on each pass. Ids not in `among` are skipped, and a missing trigger_description is
  // reported as an empty string.
  while (g_variant_iter_next(&iter, "(&s@a{sv})", &id, &properties)) {
    GVariantPtr owned(properties);
    const auto* accelerator = find_by_id(among, id);
    if (accelerator == nullptr) continue;
    const gchar* description = nullptr;
    if (!g_variant_lookup(properties, "trigger_description", "&s", &description)) description = "";
    binding_listener_(*accelerator, description);
  }
}

}  // namespace velmora::platform::portal
