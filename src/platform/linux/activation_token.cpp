/*
 * Holds two process-wide tokens: this start's, read once from the environment, and one that a
 * scoped LentActivationToken offers to the next window asking for focus; both pass the same check.
 */
#include "platform/linux/activation_token.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace velmora::platform::linux_host {
namespace {

constexpr std::size_t kMaxTokenLength = 4096;

std::optional<std::string> start_token;
std::optional<std::string> lent_token;

}  // namespace

bool is_usable_activation_token(std::string_view token) {
  if (token.empty() || token.size() > kMaxTokenLength) return false;
  // Every byte outside 0x21 to 0x7e fails, whichever signedness char has.
  return std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

void take_start_activation_token() {
  const char* value = std::getenv(kActivationTokenVariable);
  start_token.reset();
  if (value == nullptr) return;
  // The variable is removed even when its value is refused.
  if (is_usable_activation_token(value)) start_token = std::string(value);
  ::unsetenv(kActivationTokenVariable);
}

const std::optional<std::string>& start_activation_token() {
  return start_token;
}

LentActivationToken::LentActivationToken(std::optional<std::string> token)
    : previous_(std::exchange(lent_token, std::move(token))) {
  if (lent_token && !is_usable_activation_token(*lent_token)) lent_token.reset();
}

LentActivationToken::~LentActivationToken() {
  lent_token = std::move(previous_);
}

std::optional<std::string> take_lent_activation_token() {
  return std::exchange(lent_token, std::nullopt);
}

}  // namespace velmora::platform::linux_host
