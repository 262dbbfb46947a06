// The activation token of a start: which texts pass as tokens, how a start takes its own out of
// the environment, and how a token is lent to the one window that asks for the focus.
#include "platform/linux/activation_token.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace velmora::platform::linux_host {
namespace {

TEST(ActivationToken, OnlyPrintableTextWithoutBlanksIsAToken) {
  struct Case {
    const char* name;
    std::string token;
    bool is_usable;
  };
  const std::vector<Case> cases{
      {"sway's", "a3b95aae1727b4a1d4379f7b69aaa9d9", true},
      {"with punctuation", "kwin-4711_0:1/x=y", true},
      {"the longest", std::string(4096, 't'), true},
      {"empty", "", false},
      {"too long", std::string(4097, 't'), false},
      {"a blank inside", "abc def", false},
      {"a line break", "abc\ndef", false},
      {"a terminal escape", "\x1b]0;title\x07", false},
      {"DEL", "abc\x7f", false},
      {"beyond ASCII", "jeton-\xc3\xa9", false},
  };
  for (const auto& item : cases) {
    EXPECT_EQ(is_usable_activation_token(item.token), item.is_usable) << item.name;
  }
}

TEST(ActivationToken, AStartTakesItsTokenOutOfTheEnvironment) {
  struct Case {
    const char* name;
    std::optional<std::string> variable;
    std::optional<std::string> kept;
  };
  const std::vector<Case> cases{
      {"a token", "a3b95aae1727b4a1d4379f7b69aaa9d9", "a3b95aae1727b4a1d4379f7b69aaa9d9"},
      {"no variable", std::nullopt, std::nullopt},
      {"a variable that holds no token", "two words", std::nullopt},
      {"an empty variable", "", std::nullopt},
  };
  for (const auto& item : cases) {
    if (item.variable) {
      ::setenv(kActivationTokenVariable, item.variable->c_str(), 1);
    } else {
      ::unsetenv(kActivationTokenVariable);
    }
    take_start_activation_token();
    EXPECT_EQ(start_activation_token(), item.kept) << item.name;
    // Whatever it held, no process started from here, and no toolkit, finds it.
    EXPECT_EQ(std::getenv(kActivationTokenVariable), nullptr) << item.name;
  }
}

TEST(ActivationToken, ALentTokenServesOneFocusRequestWhileLent) {
  EXPECT_EQ(take_lent_activation_token(), std::nullopt);
  {
    const LentActivationToken lent("second-start-token");
    EXPECT_EQ(take_lent_activation_token(), "second-start-token");
    EXPECT_EQ(take_lent_activation_token(), std::nullopt) << "a token is used once";
  }
  { const LentActivationToken lent("unused-token"); }
  EXPECT_EQ(take_lent_activation_token(), std::nullopt) << "an unused token is gone afterwards";
  {
    const LentActivationToken lent("no\ttoken");
    EXPECT_EQ(take_lent_activation_token(), std::nullopt) << "what is no token is never lent";
  }
  {
    const LentActivationToken lent(std::nullopt);
    EXPECT_EQ(take_lent_activation_token(), std::nullopt);
  }
}

}  // namespace
}  // namespace velmora::platform::linux_host
