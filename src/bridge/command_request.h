#pragma once

#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "bridge/args_json.h"
#include "bridge/read_outcome.h"
#include "shell/app_handle.h"
#include "shell/command_call.h"

namespace velmora::bridge {

// "command <name> missing required key <key>".
std::string missing_key_text(std::string_view command, std::string_view key);
// "invalid args `<key>` for command `<name>`: <cause>".
std::string invalid_args_text(std::string_view command, std::string_view key,
                              std::string_view cause);

// A state or argument a command could not take. Its text is the command's whole answer: the task
// that runs the body answers with it, and the body does nothing else.
class CommandArgError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One command call as its body sees it. Lives in the frame of the call's task on the runtime;
// every method runs on that task's worker thread. The arguments stay text until the first key
// is asked for, and are read once.
class CommandRequest {
 public:
  explicit CommandRequest(shell::CommandCall call) : call_(std::move(call)) {}
  CommandRequest(CommandRequest&&) = default;
  CommandRequest& operator=(CommandRequest&&) = default;
  CommandRequest(const CommandRequest&) = delete;
  CommandRequest& operator=(const CommandRequest&) = delete;

  const std::string& name() const { return call_.name; }
  shell::AppHandle& app() const { return *call_.app; }
  const shell::Responder& responder() const { return call_.responder; }

  // The one registered instance of a shared state. Throws CommandArgError (missing key) when the
  // application holds none of that type.
  template <class T>
  std::shared_ptr<T> state(std::string_view key) const {
    std::shared_ptr<T> found = call_.app != nullptr ? call_.app->states().template get<T>() : nullptr;
    if (!found) throw CommandArgError(missing_key_text(name(), key));
    return found;
  }

  // The JSON value of a named argument. Throws CommandArgError: the missing-key text when the
  // page did not send the key, the invalid-args text when the arguments are not readable JSON.
  const ArgsJson& arg_value(std::string_view key);

  // A named argument read with `reader` (a function of `const ArgsJson&` giving a ReadOutcome).
  // Throws CommandArgError with the invalid-args text carrying the reader's cause.
  template <class Reader>
  auto arg(std::string_view key, Reader&& reader) {
    auto outcome = std::forward<Reader>(reader)(arg_value(key));
    if (!outcome.is_ok()) throw CommandArgError(invalid_args_text(name(), key, outcome.cause()));
    return std::move(outcome).take();
  }

  void resolve(nlohmann::json value) const { call_.responder.resolve(std::move(value)); }
  void reject(std::string text) const { call_.responder.reject(nlohmann::json(std::move(text))); }

 private:
  shell::CommandCall call_;
  std::optional<ArgsJson> args_;
  std::string args_error_;
};

}  // namespace velmora::bridge
