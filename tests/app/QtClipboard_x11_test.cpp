/*
 * Sets a text once and expects it in both X11 selections, read back through the object itself and
 * through xclipOut.
 */
#include "app/QtClipboard.h"

#include <gtest/gtest.h>

#include "tests/app/DesktopClipboard.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::app {
namespace {

TEST(QtClipboard, AnotherClientPastesBothSelections) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testsupport::desktopApp(desktop);
  std::vector<std::string> logged;
  // The callback holds a reference to logged, so logged must be declared first to outlive it.
  QtClipboard clipboard([&](std::string_view line) { logged.emplace_back(line); });
  // The second round also proves that a new text replaces the old one in both selections.
  for (const std::string text : {"Grüße aus dem Diktat – «ok»", "zweite\nZeile"}) {
    clipboard.setText(text);
    EXPECT_EQ(clipboard.text(), text);
    EXPECT_EQ(clipboard.primaryText(), text);
    EXPECT_EQ(testsupport::xclipOut(desktop, "clipboard"), text);
    EXPECT_EQ(testsupport::xclipOut(desktop, "primary"), text);
  }
  EXPECT_TRUE(logged.empty());
}

}  // namespace
}  // namespace quindle::app
