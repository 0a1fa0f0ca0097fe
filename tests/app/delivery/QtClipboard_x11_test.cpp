#include "app/delivery/QtClipboard.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/desktop/x11/X11Connection.h"
#include "tests/app/DesktopClipboard.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::app {
namespace {

TEST(QtClipboard, AnotherClientPastesBothSelections) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testsupport::desktopApp(desktop);
  std::vector<std::string> logged;
  QtClipboard clipboard([&](std::string_view line) { logged.emplace_back(line); });
  for (const std::string text : {"Grüße aus dem Diktat – «ok»", "zweite\nZeile"}) {
    clipboard.setText(text);
    EXPECT_EQ(clipboard.text(), text);
    EXPECT_EQ(clipboard.primaryText(), text);
    EXPECT_EQ(testsupport::xclipOut(desktop, "clipboard"), text);
    EXPECT_EQ(testsupport::xclipOut(desktop, "primary"), text);
  }
  EXPECT_TRUE(logged.empty());
}

// The texts that must arrive exactly or not at all.
std::vector<std::pair<std::string, std::string>> hardTexts() {
  std::string large;
  while (large.size() < 100 * 1024) large += "Zeile " + std::to_string(large.size()) + " – Grüße ✓ 东京\n";
  return {
      {"100 KB", large},
      {"emoji", "Hallo 👋🏽 Familie 👨‍👩‍👧 🇩🇪"},
      {"combining marks", "Cafe\xCC\x81 n\xCC\x83 a\xCC\x8A\xCC\x81"},
      {"right to left", "שלום עולם, مرحبا بالعالم 123"},
      {"only spaces", "     "},
  };
}

TEST(QtClipboard, PutAndReadBackHoldsEveryTextExactly) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testsupport::desktopApp(desktop);
  QtClipboard clipboard([](std::string_view) {});
  for (const auto& [name, text] : hardTexts()) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(clipboard.putAndReadBack(text));
    EXPECT_EQ(testsupport::xclipOut(desktop, "clipboard"), text);
    EXPECT_EQ(testsupport::xclipOut(desktop, "primary"), text);
  }
}

TEST(QtClipboard, PutAndReadBackTakesTheSelectionsBackFromAnotherClient) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testsupport::desktopApp(desktop);
  QtClipboard clipboard([](std::string_view) {});
  ASSERT_TRUE(clipboard.putAndReadBack("unser Text"));
  std::string why;
  const auto x = platform::desktop::x11::X11Connection::open(desktop.display, why);
  ASSERT_NE(x, nullptr) << why;
  const unsigned long ours = x->selectionOwner("CLIPBOARD");
  // xclip takes CLIPBOARD and keeps serving it in the background until it loses it again. The claim
  // comes from the child it leaves behind, which may not have made it when the shell returns: wait for
  // the server to name another owner, without letting this process hear of it.
  const auto taken =
      testsupport::runOn(desktop, {"sh", "-c", "printf fremd | xclip -i -selection clipboard >/dev/null 2>&1"});
  ASSERT_EQ(taken.status, 0);
  for (int i = 0; i < 500 && x->selectionOwner("CLIPBOARD") == ours; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_NE(x->selectionOwner("CLIPBOARD"), ours) << "xclip never took the clipboard";
  // At once, before this process has heard of it: its last known server time is older than xclip's claim.
  EXPECT_TRUE(clipboard.putAndReadBack("unser Text"));
  EXPECT_EQ(testsupport::xclipOut(desktop, "clipboard"), "unser Text");
}

// A client that takes the clipboard back whenever it changes: the text is there for a moment after each set,
// and holds() tells once the other client's claim has reached the server.
TEST(QtClipboard, HoldsSeesAnotherClientTakeTheClipboardBack) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testsupport::desktopApp(desktop);
  testsupport::FixtureProcess::Options options{"Keeper", "quindle-keeper"};
  options.keepClipboard = "fremd";
  auto keeper = testsupport::FixtureProcess::start(desktop, options);
  QtClipboard clipboard([](std::string_view) {});
  // The keeper's first claim, made as it starts, is not to be mistaken for one that answers ours.
  ASSERT_TRUE(testsupport::runLoopUntil([&] { return clipboard.holds("fremd"); }, std::chrono::seconds(5)));
  // The keeper may take it back before this process reads it back (a loaded machine): set it again, as the
  // application's own check does.
  ASSERT_TRUE(
      testsupport::runLoopUntil([&] { return clipboard.putAndReadBack("unser Text"); }, std::chrono::seconds(5)));
  // The keeper reads what it lost before it takes it back: this process serves it meanwhile.
  const auto kept = [&] {
    const auto lines = keeper->lines();
    return std::find(lines.begin(), lines.end(), "clipboard kept") != lines.end();
  };
  ASSERT_TRUE(testsupport::runLoopUntil(kept, std::chrono::seconds(10)));
  EXPECT_TRUE(testsupport::runLoopUntil([&] { return !clipboard.holds("unser Text"); }, std::chrono::seconds(5)));
  EXPECT_TRUE(clipboard.holds("fremd"));
  EXPECT_EQ(testsupport::xclipOut(desktop, "clipboard"), "fremd");
}

TEST(QtClipboard, ATextThatIsNotUtf8DoesNotReadBack) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testsupport::desktopApp(desktop);
  QtClipboard clipboard([](std::string_view) {});
  EXPECT_FALSE(clipboard.putAndReadBack("halb\xC3"));
}

}  // namespace
}  // namespace quindle::app
