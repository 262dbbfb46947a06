/*
 * Builds the "event:emit" page operation, which checks the event name, forwards the payload to the
 * app and answers null.
 */
#include "bridge/event_operations.h"

namespace velmora::bridge {

shell::PageOperation emit_event_operation() {
  return [](shell::AppHandle& app, const nlohmann::json& args, const shell::Responder& responder) {
    // Arguments that are not an object count as lacking the name.
    const auto event = args.is_object() ? args.find("event") : args.end();
    if (event == args.end() || !event->is_string() || event->get_ref<const std::string&>().empty()) {
      responder.reject("event:emit needs an event name");
      return;
    }
    const auto payload = args.find("payload");
    app.emit(event->get_ref<const std::string&>(),
             payload == args.end() ? nlohmann::json(nullptr) : *payload);
    responder.resolve(nullptr);
  };
}

}  // namespace velmora::bridge
