// The token through which a Wayland desktop lets a program take the focus: a launcher hands it to
// a start in XDG_ACTIVATION_TOKEN, and a second start lends its own to the running instance. The
// program keeps tokens in its own memory. The variable is taken out of the environment before any
// thread runs: Qt's Wayland windows would otherwise read it and remove it themselves the first
// time a window asks for the focus, beside threads that read the environment without a lock.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace velmora::platform::linux_host {

inline constexpr char kActivationTokenVariable[] = "XDG_ACTIVATION_TOKEN";

// Printable ASCII without blanks, 1 to 4096 characters: anything else is no token a compositor
// handed out, and is never passed on.
bool is_usable_activation_token(std::string_view token);

// Removes the variable from the environment and keeps its token, if usable, for
// `start_activation_token`. Call once, before any other thread runs.
void take_start_activation_token();

// The token this start was given, as `take_start_activation_token` found it.
const std::optional<std::string>& start_activation_token();

// Lends a token, for as long as this lives, to the window that asks for the focus meanwhile.
// Main thread only.
class LentActivationToken {
 public:
  explicit LentActivationToken(std::optional<std::string> token);
  ~LentActivationToken();
  LentActivationToken(const LentActivationToken&) = delete;
  LentActivationToken& operator=(const LentActivationToken&) = delete;

 private:
  std::optional<std::string> previous_;
};

// Takes the lent token: the first window that asks for the focus uses it, none after.
std::optional<std::string> take_lent_activation_token();

}  // namespace velmora::platform::linux_host
