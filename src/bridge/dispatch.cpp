#include "bridge/dispatch.h"

#include <exception>
#include <string>
#include <utility>

#include "runtime/runtime.h"

namespace velmora::bridge {
namespace {

// The task of one call: owns the request for as long as the body runs and turns a failure that
// left the body unanswered into the call's answer.
boost::asio::awaitable<void> run_command(CommandBody body, CommandRequest request) {
  std::string failure;
  try {
    co_await body(request);
    co_return;
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "command " + request.name() + " failed";
  }
  if (!request.responder().has_answered()) request.reject(std::move(failure));
}

}  // namespace

bool dispatch_command_with(shell::CommandCall& call, const CommandTable& table) {
  const CommandBody body = table.find(call.name);
  if (body == nullptr) return false;
  runtime::Runtime& runtime = call.app->runtime();
  runtime.spawn(run_command(body, CommandRequest(std::move(call))));
  return true;
}

}  // namespace velmora::bridge
