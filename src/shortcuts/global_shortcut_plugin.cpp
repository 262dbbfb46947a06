/*
 * Serves page operations that register, unregister and query system-wide shortcuts, and sends the
 * backend's key events back to the page as app events. Each operation reads its argument and
 * checks and updates the Registry on the main thread. It then hands any backend call to a
 * SerialWorker, whose task posts its answer back to the main thread, so answers come in the order
 * they were asked. The backend is built on the worker at the first registration. Its listeners and
 * the answering callbacks hold the registry only weakly, and do nothing once it is gone.
 */
#include "shortcuts/global_shortcut_plugin.h"

#include <map>
#include <string>

#include "shell/page_arguments.h"
#include "shortcuts/serial_worker.h"
#include "text/utf8_text.h"

namespace velmora::shortcuts {
namespace {

constexpr const char* kRegister = "global-shortcut:register";
constexpr const char* kUnregister = "global-shortcut:unregister";
constexpr const char* kIsRegistered = "global-shortcut:is_registered";

// Registered shortcuts and the text the page registered each under, and those on their way to
// the backend. Main thread only.
struct Registry {
  // Accelerators whose backend watch succeeded. The key is the parsed value, so two spellings of
  // one key collide; the value is the text as the page sent it, and is what events report.
  std::map<Accelerator, std::string> texts;
  // Registrations posted to the worker but not yet answered. Keeping them apart lets is_registered
  // say false for them, while register still treats them as taken.
  std::map<Accelerator, std::string> pending;

  // Looks in both maps, so a binding the desktop reports before the registration is answered still
  // finds its text.
  const std::string* text_of(const Accelerator& accelerator) const {
    if (const auto found = texts.find(accelerator); found != texts.end()) return &found->second;
    if (const auto found = pending.find(accelerator); found != pending.end()) return &found->second;
    return nullptr;
  }
};

class GlobalShortcutPlugin final : public shell::Plugin {
 public:
  explicit GlobalShortcutPlugin(GlobalShortcutsFactory factory) : factory_(std::move(factory)) {}

  ~GlobalShortcutPlugin() override {
    // The worker goes first: its tasks use the backend.
    worker_.reset();
  }

  std::string_view name() const override { return "global-shortcut"; }

  // The app pointer is stored before any operation can run; take_key's listeners later copy it
  // from app_.
  std::optional<std::string> start(shell::PluginHost& host) override {
    app_ = &host.app();
    host.add_page_operation(kRegister, [this](shell::AppHandle&, const nlohmann::json& args,
                                              const shell::Responder& responder) {
      register_shortcut(args, responder);
    });
    host.add_page_operation(kUnregister, [this](shell::AppHandle&, const nlohmann::json& args,
                                                const shell::Responder& responder) {
      unregister_shortcut(args, responder);
    });
    host.add_page_operation(kIsRegistered, [this](shell::AppHandle&, const nlohmann::json& args,
                                                  const shell::Responder& responder) {
      is_registered(args, responder);
    });
    return std::nullopt;
  }

 private:
  struct Request {
    std::string text;
    Accelerator accelerator;
  };

  // Null after rejecting.
  static std::optional<Request> read_request(const char* operation, const nlohmann::json& args,
                                             const shell::Responder& responder) {
    // Both rejections happen here, so every operation answers a bad argument the same way; the
    // unparsable text is quoted through excerpt, so a huge argument does not swell the message.
    const auto text = shell::string_argument(args, "shortcut");
    if (!text) {
      responder.reject(shell::invalid_argument_text(operation, "shortcut", "a string"));
      return std::nullopt;
    }
    const auto accelerator = parse_accelerator(*text);
    if (!accelerator) {
      responder.reject("invalid shortcut \"" + velmora::text::excerpt(*text) + "\"");
      return std::nullopt;
    }
    return Request{*text, *accelerator};
  }

  void register_shortcut(const nlohmann::json& args, const shell::Responder& responder) {
    const auto request = read_request(kRegister, args, responder);
    if (!request) return;
    // Checking pending as well rejects a second register of the same key, in any spelling, while
    // the first is still on the worker.
    if (registry_->text_of(request->accelerator) != nullptr) {
      responder.reject("shortcut \"" + request->text + "\" is already registered");
      return;
    }
    registry_->pending.emplace(request->accelerator, request->text);
    // The task uses this. The destructor joins the worker before any member is destroyed, and the
    // worker runs every queued task before it ends, so each task runs with the plug-in still
    // alive.
    worker_->post([this, request = *request, responder] {
      std::optional<std::string> error = take_key(request);
      app_->run_on_main_thread(
          [weak_registry = std::weak_ptr(registry_), request, responder, error = std::move(error)] {
            const auto registry = weak_registry.lock();
            if (!registry) return;
            // The pending entry is removed on both outcomes, so a failed registration can be tried
            // again.
            registry->pending.erase(request.accelerator);
            if (error) {
              responder.reject(*error);
              return;
            }
            registry->texts.emplace(request.accelerator, request.text);
            responder.resolve(nullptr);
          });
    });
  }

  // On the worker: makes the backend at the first registration, then takes the key.
  std::optional<std::string> take_key(const Request& request) {
    // If the factory fails, backend_ stays null and the next registration calls the factory again.
    if (!backend_) {
      auto outcome = factory_(make_listener(), make_binding_listener());
      if (!outcome.backend) return "global shortcuts are not available: " + outcome.error;
      backend_ = std::move(outcome.backend);
    }
    // watch may block for a round trip or a user's choice; this holds up only later worker tasks,
    // never the main thread.
    if (auto error = backend_->watch(request.accelerator)) {
      return "cannot register shortcut \"" + request.text + "\": " + *error;
    }
    return std::nullopt;
  }

  void unregister_shortcut(const nlohmann::json& args, const shell::Responder& responder) {
    const auto request = read_request(kUnregister, args, responder);
    if (!request) return;
    // From here on its events are not passed on, even those already on their way.
    if (registry_->texts.erase(request->accelerator) == 0) {
      responder.reject("shortcut \"" + request->text + "\" is not registered");
      return;
    }
    // texts gets an entry only after take_key succeeded, so backend_ is already set when this task
    // runs. The answer is posted only after unwatch returns.
    worker_->post([this, accelerator = request->accelerator, responder] {
      backend_->unwatch(accelerator);
      app_->run_on_main_thread([responder] { responder.resolve(nullptr); });
    });
  }

  void is_registered(const nlohmann::json& args, const shell::Responder& responder) {
    const auto request = read_request(kIsRegistered, args, responder);
    if (!request) return;
    // Only completed registrations count, so a key still pending answers false.
    responder.resolve(registry_->texts.contains(request->accelerator));
  }

  // Runs on the backend's thread: hands the key to the main thread, where the registry says
  // whether the page still wants it (a key event may race with an unregistration).
  GlobalShortcuts::Listener make_listener() {
    // Copies the app pointer and a weak registry pointer, so the listener does not reach into the
    // plug-in from the backend's thread.
    shell::AppHandle* app = app_;
    std::weak_ptr<Registry> weak_registry = registry_;
    return [app, weak_registry](const Accelerator& accelerator, ShortcutState state) {
      app->run_on_main_thread([app, weak_registry, accelerator, state] {
        const auto registry = weak_registry.lock();
        if (!registry) return;
        // The lookup happens on the main thread after any erase by unregister, so an event queued
        // before the unregistration but run after it is dropped.
        const auto found = registry->texts.find(accelerator);
        if (found == registry->texts.end()) return;
        app->emit(kGlobalShortcutEvent,
                  {{"shortcut", found->second},
                   {"state", state == ShortcutState::pressed ? "Pressed" : "Released"}});
      });
    };
  }

  // Also on the backend's thread. A binding comes while the registration is still on its way.
  GlobalShortcuts::BindingListener make_binding_listener() {
    shell::AppHandle* app = app_;
    std::weak_ptr<Registry> weak_registry = registry_;
    return [app, weak_registry](const Accelerator& accelerator, const std::string& binding) {
      app->run_on_main_thread([app, weak_registry, accelerator, binding] {
        const auto registry = weak_registry.lock();
        if (!registry) return;
        // text_of also searches pending, because the desktop may report the binding while watch is
        // still waiting.
        const std::string* text = registry->text_of(accelerator);
        if (text == nullptr) return;
        app->emit(kGlobalShortcutBindingEvent, {{"shortcut", *text}, {"binding", binding}});
      });
    };
  }

  GlobalShortcutsFactory factory_;
  shell::AppHandle* app_ = nullptr;
  // Shared, so that the callbacks can hold weak pointers and detect that the plug-in is gone.
  std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
  // Used on the worker only; stops its own thread when it goes, before the registry does.
  std::unique_ptr<GlobalShortcuts> backend_;
  // Its single thread runs register and unregister tasks strictly in posting order.
  std::unique_ptr<SerialWorker> worker_ = std::make_unique<SerialWorker>();
};

}  // namespace

std::unique_ptr<shell::Plugin> make_global_shortcut_plugin(GlobalShortcutsFactory factory) {
  return std::make_unique<GlobalShortcutPlugin>(std::move(factory));
}

}  // namespace velmora::shortcuts
