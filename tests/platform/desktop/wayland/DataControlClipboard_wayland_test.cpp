// The clipboard without the focus, against a headless sway: what we set, other clients paste (wl-paste
// reads through the same protocol), and what they set, we read.
#include "platform/desktop/wayland/DataControlClipboard.h"

#include "tests/desktop/support/WaylandClient.h"

#include <gtest/gtest.h>

#include <future>

namespace quindle::platform::desktop::wayland {
namespace {

using namespace std::chrono_literals;
using testsupport::dispatchFor;
using testsupport::runDispatching;
using testsupport::runOn;

struct Clipboard {
  std::unique_ptr<WaylandConnection> connection;
  std::unique_ptr<DataControlClipboard> clipboard;
};

Clipboard clipboardOn(const testsupport::TestDesktop& desktop) {
  Clipboard c;
  std::string why;
  c.connection = testsupport::connectTo(desktop, why);
  EXPECT_TRUE(c.connection) << why;
  if (!c.connection) return c;
  c.clipboard = DataControlClipboard::create(*c.connection, why);
  EXPECT_TRUE(c.clipboard) << why;
  return c;
}

TEST(DataControlClipboard, SetsBothSelectionsForOtherClientsAndReadsWhatTheySet) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  auto c = clipboardOn(desktop);
  ASSERT_TRUE(c.clipboard);
  EXPECT_STREQ(c.clipboard->interfaceName(), "zwlr_data_control_manager_v1") << "sway 1.7 offers wlroots' form only";
  ASSERT_TRUE(c.clipboard->hasPrimary()) << "sway offers version 2, with the primary selection";
  EXPECT_FALSE(c.clipboard->text(Selection::clipboard, 1s)) << "a fresh seat holds no selection";

  // Text outside any keyboard layout travels unchanged.
  const std::string text = "Grüße aus Köln — 日本語 ✓\nzweite Zeile";
  ASSERT_TRUE(c.clipboard->setText(text));
  EXPECT_EQ(runDispatching(desktop, *c.connection, {"wl-paste", "-n"}).out, text);
  EXPECT_EQ(runDispatching(desktop, *c.connection, {"wl-paste", "-n", "-p"}).out, text);
  EXPECT_EQ(c.clipboard->text(Selection::clipboard, 2s), text) << "reading back what we serve ourselves";
  EXPECT_TRUE(c.clipboard->owns(Selection::clipboard));
  EXPECT_TRUE(c.clipboard->offers(text));
  EXPECT_FALSE(c.clipboard->offers("Grüße aus Köln")) << "another text than ours";

  ASSERT_EQ(runDispatching(desktop, *c.connection, {"wl-copy", "from another client"}).status, 0);
  ASSERT_EQ(runDispatching(desktop, *c.connection, {"wl-copy", "-p", "primary of another"}).status, 0);
  dispatchFor(*c.connection, 100ms);
  EXPECT_FALSE(c.clipboard->owns(Selection::clipboard)) << "our source was cancelled when replaced";
  EXPECT_FALSE(c.clipboard->offers(text));
  EXPECT_EQ(c.clipboard->text(Selection::clipboard, 2s), "from another client");
  EXPECT_EQ(c.clipboard->text(Selection::primary, 2s), "primary of another");
}

TEST(DataControlClipboard, ServesALargeTextWholeAndRefusesASelectionWithoutText) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  auto c = clipboardOn(desktop);
  ASSERT_TRUE(c.clipboard);
  std::string large;
  for (int i = 0; large.size() < 1'000'000; ++i) large += "Zeile " + std::to_string(i) + " des langen Diktats.\n";
  ASSERT_TRUE(c.clipboard->setText(large));
  const auto pasted = runDispatching(desktop, *c.connection, {"wl-paste", "-n"});
  EXPECT_EQ(pasted.out.size(), large.size());
  EXPECT_TRUE(pasted.out == large);

  ASSERT_EQ(runDispatching(desktop, *c.connection, {"sh", "-c", "printf '\\x89PNG' | wl-copy --type image/png"}).status,
            0);
  dispatchFor(*c.connection, 100ms);
  EXPECT_FALSE(c.clipboard->text(Selection::clipboard, 1s)) << "an image is no text";
}

TEST(DataControlClipboard, ServingWaitsForAWindowsReadAndGivesUpWhenNoneComes) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  auto c = clipboardOn(desktop);
  ASSERT_TRUE(c.clipboard);
  ASSERT_TRUE(c.clipboard->setText("gleich gelesen"));
  const std::uint64_t served = c.clipboard->readsServed();
  // The reader starts on its own; serving is what lets it finish.
  auto reader = std::async(std::launch::async, [&] { return runOn(desktop, {"wl-paste", "-n"}, 30s); });
  EXPECT_TRUE(c.clipboard->serveUntilRead(served, 30s));
  EXPECT_EQ(reader.get().out, "gleich gelesen");
  EXPECT_EQ(c.clipboard->readsServed(), served + 1);

  EXPECT_FALSE(c.clipboard->serveUntilRead(c.clipboard->readsServed(), 100ms)) << "nobody reads";
  EXPECT_EQ(runDispatching(desktop, *c.connection, {"wl-paste", "-n"}).out, "gleich gelesen")
      << "still served after giving up";
}

TEST(DataControlClipboard, ACompositorThatGoesAwayFailsEveryCallWithoutHanging) {
  std::string why;
  auto started = testsupport::startDesktop(why, "sway");
  ASSERT_TRUE(started) << why;
  auto c = clipboardOn(started->desktop);
  ASSERT_TRUE(c.clipboard);
  ASSERT_TRUE(c.clipboard->setText("vorher"));
  ASSERT_TRUE(testsupport::stopDesktop(started->folder));
  // The socket closes with the compositor; the first call that notices breaks the connection.
  for (int i = 0; i < 50 && c.connection->dispatch(20ms); ++i) {
  }
  EXPECT_TRUE(c.connection->broken());
  EXPECT_FALSE(c.clipboard->setText("nachher"));
  EXPECT_FALSE(c.clipboard->text(Selection::clipboard, 1s));
}

TEST(WaylandConnection, IsRefusedWithAReasonWithoutADisplayOrWithOneThatIsNotThere) {
  std::string why;
  EXPECT_FALSE(WaylandConnection::open("", why));
  EXPECT_NE(why.find("WAYLAND_DISPLAY"), std::string::npos) << why;
  EXPECT_FALSE(WaylandConnection::open("/nonexistent/wayland-99", why));
  EXPECT_NE(why.find("/nonexistent/wayland-99"), std::string::npos) << why;
}

}  // namespace
}  // namespace quindle::platform::desktop::wayland
