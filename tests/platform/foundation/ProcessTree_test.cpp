/*
 * Starts a short sleep as a child and asks for its parent and ancestry from both sides, along with
 * pids that name no ordinary process. Afterwards the child is killed and reaped.
 */
#include "platform/foundation/process/ProcessTree.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include "platform/foundation/process/ChildProcess.h"

namespace qp = quindle::platform::process;

TEST(ProcessTree, ChildrenDescendFromTheirAncestorsOnly) {
  auto child = qp::ChildProcess::spawn("/bin/sleep", {"5"});
  EXPECT_EQ(qp::parentOf(child.pid()), ::getpid());
  EXPECT_TRUE(qp::descendsFrom(child.pid(), ::getpid()));
  // A process counts as its own descendant.
  EXPECT_TRUE(qp::descendsFrom(child.pid(), child.pid()));
  EXPECT_TRUE(qp::descendsFrom(::getpid(), 1) || qp::parentOf(1) == std::nullopt);
  EXPECT_FALSE(qp::descendsFrom(::getpid(), child.pid()));
  EXPECT_FALSE(qp::descendsFrom(0, ::getpid()));
  EXPECT_FALSE(qp::descendsFrom(::getpid(), -1));
  EXPECT_EQ(qp::parentOf(-5), std::nullopt);
  // Ends the sleep early; wait() then reaps it, so its pid has no entry left.
  child.signal(SIGKILL);
  child.wait();
  EXPECT_EQ(qp::parentOf(child.pid()), std::nullopt) << "an ended, reaped process has no parent";
}
