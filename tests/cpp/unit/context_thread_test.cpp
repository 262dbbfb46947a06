/*
 * Checks that build_context_on_thread runs the builder on a thread other than the caller's, with a
 * stack of at least kContextThreadStackBytes, and returns the context the builder made, still
 * pointing at the table it was given. A builder that throws must end the whole process with exit
 * code 101 and a message carrying the exception's text, so that case runs as a death test.
 */
#include "app/context_thread.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <stdexcept>

namespace velmora::app {
namespace {

constexpr AssetTable kEmptyTable{1, {}, 0};

TEST(ContextThreadTest, BuildsOnAThreadWithAnEightMebibyteStack) {
  std::size_t stack_bytes = 0;
  bool ran_elsewhere = false;
  const pthread_t caller = pthread_self();
  AppContext context = build_context_on_thread(kEmptyTable, [&](const AssetTable& assets) {
    pthread_attr_t attributes;
    // pthread_getattr_np is a glibc extension that reports the running thread's own attributes,
    // read here for its stack size.
    pthread_getattr_np(pthread_self(), &attributes);
    pthread_attr_getstacksize(&attributes, &stack_bytes);
    pthread_attr_destroy(&attributes);
    ran_elsewhere = pthread_equal(caller, pthread_self()) == 0;
    AppContext built;
    built.app.version = "0.6.1";
    built.assets = &assets;
    return built;
  });
  EXPECT_TRUE(ran_elsewhere);
  EXPECT_GE(stack_bytes, kContextThreadStackBytes);
  EXPECT_EQ(context.app.version, "0.6.1");
  EXPECT_EQ(context.assets, &kEmptyTable);
}

TEST(ContextThreadDeathTest, AFailureInsideTheBuilderExitsWith101) {
  EXPECT_EXIT(build_context_on_thread(kEmptyTable,
                                      [](const AssetTable&) -> AppContext {
                                        throw std::runtime_error("bad constant");
                                      }),
              testing::ExitedWithCode(101), "panicked during creation: bad constant");
}

}  // namespace
}  // namespace velmora::app
