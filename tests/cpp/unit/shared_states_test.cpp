/*
 * Checks that SharedStates holds one shared pointer per type and returns it when asked by that
 * type. A registered PendingUpdate comes back as the same pointer, a registered ShareState comes
 * back non-null, and a type never registered gives null. Registering a type a second time ends the
 * process with a message containing "already managed".
 */
#include "shell/shared_states.h"

#include <gtest/gtest.h>

#include "share/share_state.h"
#include "updater/pending_update.h"

namespace velmora::shell {
namespace {

TEST(SharedStatesTest, StatesAreFoundByTheirType) {
  SharedStates states;
  auto pending = std::make_shared<updater::PendingUpdate>();
  states.manage(pending);
  states.manage(std::make_shared<share::ShareState>());
  EXPECT_EQ(states.get<updater::PendingUpdate>(), pending);
  EXPECT_NE(states.get<share::ShareState>(), nullptr);
  EXPECT_EQ(states.get<int>(), nullptr);

  pending->with([](auto& update) {
    update.emplace();
    update->version = "0.7.0";
  });
  // The callback moves the update out and then resets it, so the shared optional is left empty.
  // with() returns whatever the callback returns, which is how the taken value reaches the test.
  const auto taken = states.get<updater::PendingUpdate>()->with([](auto& update) {
    auto value = std::move(update);
    update.reset();
    return value;
  });
  ASSERT_TRUE(taken.has_value());
  EXPECT_EQ(taken->version, "0.7.0");
}

TEST(SharedStatesDeathTest, RegisteringATypeTwiceIsFatal) {
  SharedStates states;
  states.manage(std::make_shared<share::ShareState>());
  // EXPECT_DEATH runs the call in a child process and matches "already managed" against what that
  // child writes to stderr, so the first registration above does not leak into other tests.
  EXPECT_DEATH(states.manage(std::make_shared<share::ShareState>()), "already managed");
}

}  // namespace
}  // namespace velmora::shell
