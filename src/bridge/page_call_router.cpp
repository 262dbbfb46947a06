/*
 * Routes each page call to one of three ends: a shell page operation, a command the handler takes,
 * or a not-found answer. A page operation crosses threads twice. A runtime worker parses its
 * arguments and runs the capability check, then the main thread looks up the operation and runs
 * it. The call sits in a shared_ptr so both steps reach the same name and responder.
 */
#include "bridge/page_call_router.h"

#include <boost/asio/post.hpp>
#include <exception>
#include <memory>
#include <utility>

#include "bridge/args_json.h"
#include "runtime/runtime.h"
#include "shell/capability_check.h"
#include "text/utf8_text.h"

namespace velmora::bridge {
namespace {

void reject_text(const shell::Responder& responder, std::string text) {
  responder.reject(nlohmann::json(std::move(text)));
}

// Runs a page operation on the main thread, turning an escaping exception into its answer.
void run_operation(const shell::PageOperation& operation, shell::AppHandle& app,
                   const nlohmann::json& args, const shell::Responder& responder) {
  try {
    operation(app, args, responder);
  } catch (const std::exception& error) {
    // An operation that answered before throwing keeps its answer; only an unanswered one is
    // rejected with the exception's text.
    if (!responder.has_answered()) reject_text(responder, error.what());
  }
}

}  // namespace

std::string not_found_text(std::string_view name) {
  return "Command " + text::excerpt(name) + " not found";
}

PageCallRouter::PageCallRouter(shell::AppHandle& app, shell::CommandHandler command_handler,
                               FindOperation find_operation)
    : app_(app),
      command_handler_(std::move(command_handler)),
      find_operation_(std::move(find_operation)) {}

void PageCallRouter::route(PageCall call) {
  // A name with a colon is always a page operation, even when a command handler is set.
  if (call.name.find(':') != std::string::npos) {
    route_page_operation(std::move(call));
    return;
  }
  if (command_handler_) {
    // The program's commands stand in no capability, but only its own page may call them.
    if (call.origin != shell::kAppContentOrigin) {
      reject_text(call.responder, "command " + text::excerpt(call.name) +
                                      " is not allowed for content from " +
                                      (call.origin.empty() ? "an unknown origin" : call.origin));
      return;
    }
    // The responder is passed as it stands rather than moved, so `call` can still answer below
    // when the handler declines.
    shell::CommandCall command{std::move(call.name), std::move(call.args_json), call.responder,
                               &app_};
    if (command_handler_(command)) return;
    // Not taken: the call was left as it was.
    call.name = std::move(command.name);
  }
  reject_text(call.responder, not_found_text(call.name));
}

void PageCallRouter::route_page_operation(PageCall call) {
  auto shared_call = std::make_shared<PageCall>(std::move(call));
  // `this` is captured, so the router must outlive every queued call.
  boost::asio::post(app_.runtime().executor(), [this, shared_call] {
    PageCall& page_call = *shared_call;
    ParsedArgs parsed =
        parse_args_json(page_call.args_json.empty() ? std::string_view("{}")
                                                    : std::string_view(page_call.args_json));
    std::string().swap(page_call.args_json);
    if (!parsed.value) {
      reject_text(page_call.responder,
                  "invalid args for `" + text::excerpt(page_call.name) + "`: " + parsed.error);
      return;
    }
    // The parsed value is shared so the main-thread task can hold it after this worker task ends.
    auto args = std::make_shared<nlohmann::json>(std::move(*parsed.value));
    const shell::PageCaller caller{page_call.window_label, page_call.origin};
    // A refusal's text is the whole answer, and the operation is never looked up.
    if (auto refusal =
            shell::check_page_operation(app_.context().capability, page_call.name, caller, *args)) {
      reject_text(page_call.responder, std::move(*refusal));
      return;
    }
    app_.run_on_main_thread([this, shared_call, args] {
      // The lookup runs here on the main thread, as the constructor requires; a name can pass the
      // capability check and still have no operation.
      const shell::PageOperation* operation = find_operation_(shared_call->name);
      if (operation == nullptr) {
        reject_text(shared_call->responder, not_found_text(shared_call->name));
        return;
      }
      run_operation(*operation, app_, *args, shared_call->responder);
    });
  });
}

}  // namespace velmora::bridge
