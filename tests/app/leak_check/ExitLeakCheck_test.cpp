// The leak check at exit of a program started as the tests start the application (AppHome's environment),
// when a thread still running holds a dynamic TLS block 16 bytes into a page: the check ends cleanly and
// still reports a leak. With the runtime's default, the interception of the TLS lookups on, the same
// program crashes the check's tracer: the fixture meets the fault.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/process/ChildProcess.h"
#include "tests/app/AppProcess.h"
#include "tests/support/TempFolder.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUINDLE_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUINDLE_LEAK_CHECK 1
#endif
#endif

namespace quindle::app {
namespace {

namespace process = platform::process;

struct FixtureRun {
  process::ExitStatus status;
  std::string out;      // the fixture's standard output
  std::string reports;  // what the sanitizers wrote
};

FixtureRun runFixture(const testsupport::AppHome& home, bool leak, const std::map<std::string, std::string>& extra) {
  process::SpawnOptions options;
  options.pipeStdin = false;
  options.environment = home.environment(extra);
  std::vector<std::string> args{QUINDLE_TLS_BLOCK_MODULE};
  if (leak) args.emplace_back("--leak");
  auto child = process::ChildProcess::spawn(QUINDLE_TLS_BLOCK_FIXTURE, args, options);
  FixtureRun run;
  char buffer[256];
  for (ssize_t n; (n = ::read(child.stdoutFd(), buffer, sizeof buffer)) != 0;) {
    if (n > 0) run.out.append(buffer, static_cast<std::size_t>(n));
    if (n < 0 && errno != EINTR) break;
  }
  run.status = child.wait();
  run.reports = home.sanitizerReports();
  return run;
}

struct Case {
  const char* name;
  bool leak;
  bool intercepting;  // the TLS lookups intercepted, as the runtime does by default
  bool succeeds;
  const char* reported;  // in the sanitizers' report; empty: nothing at all
};

TEST(ExitLeakCheck, ALiveThreadsTlsBlockIsScannedAndLeaksAreStillFound) {
#ifndef QUINDLE_LEAK_CHECK
  GTEST_SKIP() << "built without the address sanitizer: no leak check at exit";
#else
  const Case cases[] = {
      {"as the application runs", false, false, true, ""},
      {"with a leak", true, false, false, "Direct leak of 4242 byte(s) in 1 object(s)"},
      {"with the runtime's default", false, true, false, "Tracer caught signal 11"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
#if !defined(__clang__) || __clang_major__ > 16
    // Later runtimes find a block's bounds from the allocator: nothing to crash on.
    if (c.intercepting) continue;
#endif
    testing::TempFolder folder{"exit_leak_check"};
    const testsupport::AppHome home{folder.path()};
    std::map<std::string, std::string> extra;
    if (c.intercepting) {
      extra["ASAN_OPTIONS"] = "intercept_tls_get_addr=1:log_path=" + home.sanitizerLog().string();
    }
    const FixtureRun run = runFixture(home, c.leak, extra);
    ASSERT_NE(run.out.find("block 0x"), std::string::npos) << run.out << run.reports;
    EXPECT_EQ(run.status.success(), c.succeeds) << "code " << run.status.code << "\n" << run.reports;
    if (*c.reported == '\0') {
      EXPECT_EQ(run.reports, "");
    } else {
      EXPECT_NE(run.reports.find(c.reported), std::string::npos) << run.reports;
    }
  }
#endif
}

}  // namespace
}  // namespace quindle::app
