/*
 * Builds the shared fixtures once, on first call, and returns that same instance.
 */
#include "support/update_test_context.h"

namespace velmora::updater::testing {

const SharedFixtures& shared_fixtures() {
  static const SharedFixtures fixtures;
  return fixtures;
}

}  // namespace velmora::updater::testing
