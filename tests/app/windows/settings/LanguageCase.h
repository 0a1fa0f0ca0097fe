// The start of a settings window desktop case in one interface language, the same for every such case: the
// case runs in this process when its language is German or this process is the child started for it, and
// otherwise in that child (LanguageProcess.h), whose outcome becomes the case's.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "core/L10n.h"
#include "tests/app/windows/TestLanguage.h"
#include "tests/app/windows/settings/LanguageProcess.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::testsupport {

// True when the case goes on here: its language fixed, and this process pointed at the desktop's display
// and accessibility bus before any other thread runs. False when it is over: it ran in a child (passed,
// failed with the child's output, or skipped as the child was), or its language could not be had. The
// failures are the case's own, fatal ones as its assertions were.
inline bool languageCaseRunsHere(const TestLanguage& lang, const TestDesktop& desktop) {
  bool haveTable = false;
  [&] {
    ASSERT_TRUE(lang.code == "de" || lang.table) << "no table for " << lang.code;
    haveTable = true;
  }();
  if (!haveTable) return false;
  LanguageChild child;
  if (!languageRunsHere(lang.code, desktop, child)) {
    if (child.skipped) {
      [&] { GTEST_SKIP() << child.output; }();
    } else {
      EXPECT_TRUE(child.passed) << "in " << lang.code << ":\n" << child.output;
    }
    return false;
  }
  bool languageSet = false;
  [&] {
    ASSERT_EQ(core::L10n::current(), lang.code) << "a text was looked up before the language was set";
    languageSet = true;
  }();
  if (!languageSet) return false;
  (void)elementNamed(desktop, ::getpid(), "");
  setenv("QT_QPA_PLATFORM", "xcb", 1);
  setenv("QT_LINUX_ACCESSIBILITY_ALWAYS_ON", "1", 1);
  return true;
}

}  // namespace quindle::testsupport
