// The settings window's desktop tests in each interface language. The language is fixed at the first text
// looked up, and this program's is German (GermanInterface.h): a case of another language runs again in a
// child of this program, alone, with its language set before any text is looked up.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <QCoreApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <utility>

#include "tests/desktop/support/TestDesktop.h"

namespace quindle::testsupport {

// How the case went in the child.
struct LanguageChild {
  bool passed = false;
  bool skipped = false;
  std::string output;  // everything it wrote, with its exit status when it failed
};

inline constexpr char kLanguageChildVariable[] = "QUINDLE_TEST_CHILD_LANGUAGE";

// Whether the running case is to run here in `code`: German in this program, or the language of the child
// this program was started as (set here, as the interface's language, before the case looks up any text).
// Otherwise the case runs in a child on `desktop`, and `child` says how it went.
inline bool languageRunsHere(const std::string& code, const TestDesktop& desktop, LanguageChild& child) {
  const char* mine = std::getenv(kLanguageChildVariable);
  if (mine != nullptr) {
    if (code != mine) return false;
    setenv("LANGUAGE", mine, 1);
    return true;
  }
  if (code == "de") return true;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const std::string name = std::string(info->test_suite_name()) + "." + info->name();
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  // The child uses the desktop this process holds, while it waits for the child; it runs its one case
  // whatever share of the cases this process was given, and writes no report over this one's.
  const std::string command = "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX -u GTEST_OUTPUT " +
                              std::string(kLanguageChildVariable) + "=" + code + " " + kDesktopHeldByParent + "='" +
                              desktop.display + "' '" + self.string() + "' --gtest_filter='" + name + "' 2>&1";
  // This process's loop keeps turning meanwhile: its windows of a case before are still on the bus, and the
  // child's questions to the bus wait for every application on it to answer.
  auto ran = std::async(std::launch::async, [command] {
    std::pair<std::string, int> result{{}, -1};
    FILE* out = ::popen(command.c_str(), "r");
    if (out == nullptr) return result;
    char chunk[4096];
    for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) result.first.append(chunk, n);
    result.second = ::pclose(out);
    return result;
  });
  while (ran.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    if (QCoreApplication::instance() != nullptr) QCoreApplication::processEvents();
  }
  const auto [output, status] = ran.get();
  child.output = output;
  if (status == -1 && output.empty()) {
    child.output = "the child for " + code + " could not be started";
    return false;
  }
  child.passed =
      WIFEXITED(status) && WEXITSTATUS(status) == 0 && child.output.find("[  PASSED  ] 1 test.") != std::string::npos;
  child.skipped = child.output.find("[  SKIPPED ] 1 test") != std::string::npos;
  if (!child.passed) child.output += "\n(exit status " + std::to_string(status) + ")";
  return false;
}

}  // namespace quindle::testsupport
