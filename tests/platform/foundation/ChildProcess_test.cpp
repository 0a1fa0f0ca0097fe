/*
 * Runs small system programs as real children and checks their pipes, exit status, signals,
 * environment and clean-up. A child's output is read to its end, which comes only when the last
 * write end of the pipe is closed, so many tests depend on the order in which ends are closed and
 * children are waited for. Two tests write to a pipe without a reader and expect an error in place
 * of a fatal SIGPIPE.
 */
#include "platform/foundation/process/ChildProcess.h"
#include "platform/foundation/process/Pipe.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

namespace qp = quindle::platform::process;

namespace {

// Collects data until readSome returns 0, the end of the stream. It blocks for as long as some
// process still holds the write end open.
std::string readAll(int fd) {
  std::string out;
  char buf[256];
  for (;;) {
    const auto n = qp::readSome(fd, buf, sizeof buf);
    if (n == 0) return out;
    out.append(buf, n);
  }
}

// The directory iterator's own descriptor is counted too. It is there in every count, so comparing
// two counts is still exact.
int openFdCount() {
  int n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n;
}

}  // namespace

TEST(ChildProcess, PipesCarryDataBothWaysAndEndOfInputEndsTheChild) {
  auto child = qp::ChildProcess::spawn("/bin/cat", {});
  EXPECT_GT(child.pid(), 0);
  const std::string text(100000, 'q');  // larger than a pipe buffer: needs a concurrent reader
  std::thread writer([&] {
    qp::writeAll(child.stdinFd(), text.data(), text.size());
    // cat ends when its input ends. Without this close it would wait for more, and readAll on the
    // main thread would never return.
    child.closeStdin();
  });
  const std::string echoed = readAll(child.stdoutFd());
  writer.join();
  EXPECT_EQ(echoed, text);
  const auto status = child.wait();
  EXPECT_TRUE(status.success()) << status.describe();
  EXPECT_FALSE(child.isRunning());
}

TEST(ChildProcess, ReportsExitCodesAndSignals) {
  auto exits = qp::ChildProcess::spawn("/bin/sh", {"-c", "exit 7"});
  const auto s1 = exits.wait();
  EXPECT_TRUE(s1.exited);
  EXPECT_EQ(s1.code, 7);

  auto sleeper = qp::ChildProcess::spawn("/bin/sleep", {"100"});
  EXPECT_TRUE(sleeper.isRunning());
  EXPECT_TRUE(sleeper.signal(SIGTERM));
  const auto s2 = sleeper.wait();
  EXPECT_FALSE(s2.exited);
  EXPECT_EQ(s2.signal, SIGTERM);
  EXPECT_FALSE(sleeper.signal(SIGTERM)) << "a reaped child must not be signalled (its pid may be reused)";
}

// signal() has to get through while wait() is blocking in the other thread; if it were held up,
// the test would last the child's full 100 seconds.
TEST(ChildProcess, SignalReachesChildWhileAnotherThreadWaits) {
  auto sleeper = qp::ChildProcess::spawn("/bin/sleep", {"100"});
  qp::ExitStatus status;
  std::thread waiter([&] { status = sleeper.wait(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_TRUE(sleeper.signal(SIGKILL));
  waiter.join();
  EXPECT_EQ(status.signal, SIGKILL);
}

TEST(ChildProcess, StandardErrorIsDiscardedUnlessInherited) {
  // Point our own stderr at a pipe for the duration, to see what the children write there.
  int errPipe[2];
  ASSERT_EQ(::pipe2(errPipe, O_CLOEXEC), 0);
  // Keeps the real standard error, so that descriptor 2 can be put back once the children are
  // done.
  const int savedErr = ::dup(2);
  ASSERT_GE(savedErr, 0);
  ::dup2(errPipe[1], 2);
  {
    auto quiet = qp::ChildProcess::spawn("/bin/sh", {"-c", "echo discarded >&2; echo out"});
    EXPECT_EQ(readAll(quiet.stdoutFd()), "out\n");
    quiet.wait();
    qp::SpawnOptions inherit;
    inherit.discardStderr = false;
    auto loud = qp::ChildProcess::spawn("/bin/sh", {"-c", "echo inherited >&2"}, inherit);
    // The few bytes the child writes fit into the pipe's buffer, so it can end before anyone reads
    // them.
    loud.wait();
  }
  ::dup2(savedErr, 2);
  ::close(savedErr);
  ::close(errPipe[1]);
  // Reading ends because descriptor 2 was restored and the other write end closed just before.
  // Text from the quiet child would show up here ahead of "inherited".
  EXPECT_EQ(readAll(errPipe[0]), "inherited\n");
  ::close(errPipe[0]);
}

TEST(ChildProcess, EnvironmentCanBeReplaced) {
  qp::SpawnOptions options;
  // The list replaces the whole environment and is not added to it, so HOME expands to nothing and
  // the output is "seen:".
  options.environment = std::vector<std::string>{"QUINDLE_PROBE=seen"};
  auto child = qp::ChildProcess::spawn("/bin/sh", {"-c", "echo \"$QUINDLE_PROBE:$HOME\""}, options);
  EXPECT_EQ(readAll(child.stdoutFd()), "seen:\n");
}

TEST(ChildProcess, MissingProgramThrowsAndLeaksNoDescriptor) {
  const int before = openFdCount();
  EXPECT_THROW((void)qp::ChildProcess::spawn("/nonexistent/quindle-helper", {}), std::system_error);
  EXPECT_EQ(openFdCount(), before);
}

TEST(ChildProcess, PipesDoNotLeakIntoOtherChildren) {
  // If the first child's stdin write end leaked into the second child, closing ours would not end
  // the first child's input while the second one lives.
  auto first = qp::ChildProcess::spawn("/bin/cat", {});
  auto second = qp::ChildProcess::spawn("/bin/sleep", {"100"});
  first.closeStdin();
  EXPECT_EQ(readAll(first.stdoutFd()), "");
  EXPECT_TRUE(first.wait().success());
  EXPECT_TRUE(second.isRunning());
}

TEST(ChildProcess, WritingToAnEndedChildIsAnErrorNotSigpipe) {
  auto child = qp::ChildProcess::spawn("/bin/true", {});
  // Once the child has been reaped, its read end of the pipe is surely closed, so the write below
  // cannot slip in before that.
  child.wait();
  const std::string data(1024, 'x');
  try {
    qp::writeAll(child.stdinFd(), data.data(), data.size());
    FAIL() << "write to a closed pipe succeeded";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code().value(), EPIPE);
  }
  sigset_t pending;
  sigpending(&pending);
  EXPECT_FALSE(sigismember(&pending, SIGPIPE)) << "our own SIGPIPE must be consumed";
}

// A clipboard's reader that gives up closes its end while the text is still being written to it.
TEST(Pipe, AWriteToAPipeWhoseReaderIsGoneSaysSoAndLeavesNoSignalPending) {
  int fds[2];
  ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
  ::close(fds[0]);
  const char byte = 'x';
  // Cleared first, so that the EPIPE checked below can come only from this write.
  errno = 0;
  EXPECT_EQ(qp::writeOnce(fds[1], &byte, 1), -1);
  EXPECT_EQ(errno, EPIPE);
  sigset_t pending;
  sigemptyset(&pending);
  ASSERT_EQ(::sigpending(&pending), 0);
  EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
  ::close(fds[1]);
}

TEST(ChildProcess, DestroyingTheOwnerEndsAndReapsTheChild) {
  pid_t pid = -1;
  {
    auto child = qp::ChildProcess::spawn("/bin/sleep", {"100"});
    pid = child.pid();
    auto moved = std::move(child);  // ownership moves with the object
    EXPECT_EQ(moved.pid(), pid);
    EXPECT_EQ(child.pid(), -1);
  }
  errno = 0;
  // Signal 0 delivers nothing and just tests whether the pid exists. It would still succeed for a
  // zombie, so ESRCH proves that the child was reaped as well.
  EXPECT_EQ(::kill(pid, 0), -1);
  EXPECT_EQ(errno, ESRCH) << "the child must be gone and reaped, not a zombie";
}
