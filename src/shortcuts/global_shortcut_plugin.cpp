#include "shortcuts/global_shortcut_plugin.h"

#include <map>
#include <string>

#include "shell/page_arguments.h"
#include "text/utf8_text.h"

namespace velmora::shortcuts {
namespace {

constexpr const char* kRegister = "global-shortcut:register";
constexpr const char* kUnregister = "global-shortcut:unregister";
constexpr const char* kIsRegistered = "global-shortcut:is_registered";

// Registered shortcuts and the text the page registered each under. Main thread only.
struct Registry {
  std::map<Accelerator, std::string> texts;
};

class GlobalShortcutPlugin final : public shell::Plugin {
 public:
  explicit GlobalShortcutPlugin(GlobalShortcutsFactory factory)
      : factory_(std::move(factory)) {}

  std::string_view name() const override { return "global-shortcut"; }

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
    if (registry_->texts.contains(request->accelerator)) {
      responder.reject("shortcut \"" + request->text + "\" is already registered");
      return;
    }
    if (!backend_) {
      auto outcome = factory_(make_listener());
      if (!outcome.backend) {
        responder.reject("global shortcuts are not available: " + outcome.error);
        return;
      }
      backend_ = std::move(outcome.backend);
    }
    if (auto error = backend_->watch(request->accelerator)) {
      responder.reject("cannot register shortcut \"" + request->text + "\": " + *error);
      return;
    }
    registry_->texts.emplace(request->accelerator, request->text);
    responder.resolve(nullptr);
  }

  void unregister_shortcut(const nlohmann::json& args, const shell::Responder& responder) {
    const auto request = read_request(kUnregister, args, responder);
    if (!request) return;
    if (registry_->texts.erase(request->accelerator) == 0) {
      responder.reject("shortcut \"" + request->text + "\" is not registered");
      return;
    }
    backend_->unwatch(request->accelerator);
    responder.resolve(nullptr);
  }

  void is_registered(const nlohmann::json& args, const shell::Responder& responder) {
    const auto request = read_request(kIsRegistered, args, responder);
    if (!request) return;
    responder.resolve(registry_->texts.contains(request->accelerator));
  }

  // Runs on the backend's thread: hands the key to the main thread, where the registry says
  // whether the page still wants it (a key event may race with an unregistration).
  GlobalShortcuts::Listener make_listener() {
    shell::AppHandle* app = app_;
    std::weak_ptr<Registry> weak_registry = registry_;
    return [app, weak_registry](const Accelerator& accelerator, ShortcutState state) {
      app->run_on_main_thread([app, weak_registry, accelerator, state] {
        const auto registry = weak_registry.lock();
        if (!registry) return;
        const auto found = registry->texts.find(accelerator);
        if (found == registry->texts.end()) return;
        app->emit(kGlobalShortcutEvent,
                  {{"shortcut", found->second},
                   {"state", state == ShortcutState::pressed ? "Pressed" : "Released"}});
      });
    };
  }

  GlobalShortcutsFactory factory_;
  shell::AppHandle* app_ = nullptr;
  std::shared_ptr<Registry> registry_ = std::make_shared<Registry>();
  // Declared last: stops its thread before the registry goes.
  std::unique_ptr<GlobalShortcuts> backend_;
};

}  // namespace

std::unique_ptr<shell::Plugin> make_global_shortcut_plugin(
    GlobalShortcutsFactory factory) {
  return std::make_unique<GlobalShortcutPlugin>(std::move(factory));
}

}  // namespace velmora::shortcuts
