/*
 * Checks that cancellation follows the innermost stop token in scope on the current thread, and
 * that leaving a scope brings back the enclosing one.
 */
#include "engine/Core/Common/TaskCancellation.h"

#include <gtest/gtest.h>

#include <thread>

namespace quindle::engine {
namespace {

TEST(TaskCancellation, ScopesNestPerThreadAndRestoreTheOuterToken) {
  EXPECT_FALSE(isTaskCancelled());
  std::stop_source outer, inner;
  {
    CancellationScope a(outer.get_token());
    {
      CancellationScope b(inner.get_token());
      inner.request_stop();
      EXPECT_THROW(checkCancellation(), CancellationError);
      // Another thread has no scope and so is never cancelled.
      bool otherCancelled = true;
      std::thread([&] { otherCancelled = isTaskCancelled(); }).join();
      EXPECT_FALSE(otherCancelled);
    }
    // The stopped inner token went with its scope, and outer has not been asked to stop yet.
    EXPECT_NO_THROW(checkCancellation());
    outer.request_stop();
    EXPECT_TRUE(isTaskCancelled());
  }
  EXPECT_NO_THROW(checkCancellation());
}

}  // namespace
}  // namespace quindle::engine
