/*
 * Registers the page operations of the app area. Both ignore their arguments and resolve at once
 * with a value read from the application handle, so they never reject.
 */
#include "shell/app_operations.h"

namespace velmora::shell {

void add_app_operations(PluginHost& host) {
  host.add_page_operation("app:version",
                          [](AppHandle& app, const nlohmann::json&, const Responder& responder) {
                            // The version text is taken from the configuration held by the
                            // application context.
                            responder.resolve(app.context().app.version);
                          });
  host.add_page_operation("app:tray_available",
                          [](AppHandle& app, const nlohmann::json&, const Responder& responder) {
                            responder.resolve(app.is_tray_available());
                          });
}

}  // namespace velmora::shell
