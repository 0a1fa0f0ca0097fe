// A repository download killed (SIGKILL) at random points, again and again, and then run to its end
// leaves exactly the served bytes: nothing half-written is ever taken for a finished file.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <random>
#include <thread>

#include "models/Download/FileDownloader.h"
#include "models/Download/ModelCache.h"
#include "tests/support/hub/LoopbackHub.h"
#include "tests/support/hub/TempDir.h"

// POSIX leaves this declaration to the program. It hands the child the parent's environment.
extern char** environ;

namespace quindle::models {
namespace {

namespace fs = std::filesystem;
using quindle::testing::LoopbackHub;
using namespace std::chrono_literals;

const std::string kRepo = "Pemberlyn/kill-demo";
const std::string kRevision = "0123456789abcdef0123456789abcdef01234567";

// A pid of -1 means that the child did not start.
struct Child {
  pid_t pid = -1;
};

Child start(const std::string& base, const fs::path& models) {
  std::vector<std::string> args = {
      QUINDLE_HUB_DOWNLOAD_CHILD, base,         models.string(), kRepo, kRevision, "kill-demo",
      "Weights.mlmodelc",         "config.json"};
  // These pointers reach into the strings of args, so they are taken once args is complete, and
  // args must live until the spawn returns.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  Child child;
  // posix_spawn returns an error number instead of setting errno, and takes argv[0] as a path
  // without searching PATH.
  if (posix_spawn(&child.pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) child.pid = -1;
  return child;
}

// Waits for the child's end; gives its exit status, or -signal when a signal ended it.
int wait(const Child& child) {
  int status = 0;
  // A signal to this process can interrupt the wait; that is no end of the child, so it waits
  // again.
  while (waitpid(child.pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

TEST(RepoDownloadKill, KilledTenTimesThenFinishedGivesTheServedBytes) {
  std::vector<LoopbackHub::File> files;
  for (int i = 0; i < 6; ++i) {
    files.push_back({.path = "Weights.mlmodelc/w" + std::to_string(i) + ".bin",
                     .content = LoopbackHub::generated(800000 + 77777 * static_cast<size_t>(i), 40 + i)});
  }
  files.push_back({.path = "Weights.mlmodelc/coremldata.bin", .content = LoopbackHub::generated(999, 3)});
  files.push_back({.path = "config.json", .content = "{\"model\":\"kill-demo\"}"});
  LoopbackHub hub;
  hub.addRepo(kRepo, kRevision, files);
  // Slow enough that the kills land inside transfers: 64 KiB every 5 ms or so.
  hub.addFault({.kind = LoopbackHub::Fault::Kind::slowBody,
                .match = "/resolve/",
                .times = 1 << 30,
                .delay = 5ms,
                .bytes = 64 * 1024});

  testing::TempDir models;
  // The seed is traced so that a failing series of delays can be repeated.
  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  // The files total about 6 MB, or some 91 pieces of 64 KiB. At 5 ms each, one after another, that
  // is about 450 ms, well past the longest delay.
  std::uniform_int_distribution<int> delay(5, 200);
  int killed = 0;
  // The rounds share one folder, so each child starts from what the killed one left.
  for (int round = 0; round < 10; ++round) {
    Child child = start(hub.baseURL(), models.path());
    // This must hold before the kill below, because kill with pid -1 signals every process it may
    // reach.
    ASSERT_GT(child.pid, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(delay(random)));
    ::kill(child.pid, SIGKILL);
    const int status = wait(child);
    if (status == -SIGKILL) {
      ++killed;
    } else {
      EXPECT_EQ(status, 0) << "a run that ends by itself succeeds";
    }
  }
  // Without one real kill the test would prove nothing.
  EXPECT_GT(killed, 0);

  Child last = start(hub.baseURL(), models.path());
  ASSERT_GT(last.pid, 0);
  ASSERT_EQ(wait(last), 0);

  const fs::path folder = models / "kill-demo";
  std::set<std::string> onDisk;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) onDisk.insert(fs::relative(e.path(), folder).generic_string());
  }
  std::set<std::string> expected{ModelCache::kRevisionMarker};
  for (const auto& f : files) expected.insert(f.path);
  EXPECT_EQ(onDisk, expected) << "no partial or validator file is left";
  for (const auto& f : files) {
    // Comparing inside EXPECT_TRUE keeps megabytes of binary data out of a failure message.
    EXPECT_TRUE(testing::readFile(folder / f.path) == f.content) << f.path << " differs from what was served";
  }
  EXPECT_EQ(testing::readFile(folder / ModelCache::kRevisionMarker), kRevision + "\n");
}

}  // namespace
}  // namespace quindle::models
