// The controller with the windows of a headless sway behind its delivery ports, timed by Qt's loop: the
// picker lists native Wayland windows with their titles under their processes; a dictation recorded in
// one and finished while the user is in another goes back into the first through the virtual keyboard,
// and the user is taken back; a window closed meanwhile gets nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>

#include "app/delivery/WaylandPaste.h"
#include "app/picker/TargetRows.h"
#include "app/targets/common/NameCollation.h"
#include "app/targets/desktop/SwayWindows.h"
#include "tests/app/controller/TargetOnAnyDesktop.h"
#include "tests/desktop/support/SwayTree.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;

class TargetOnSway : public TargetOnAnyDesktop {
 public:
  TargetOnSway() { waylandFixtures = true; }

  // One compositor for the program: the Qt application stays a client of its XWayland throughout, and
  // each test brings windows of its own.
  static void SetUpTestSuite() { own = std::make_unique<testsupport::OwnDesktop>("sway"); }
  static void TearDownTestSuite() { own.reset(); }
  static std::unique_ptr<testsupport::OwnDesktop> own;

  // The controller on Qt's loop (an X11 client of XWayland, as the application runs on sway) with sway's
  // windows, the Wayland paste and the refocusing behind its ports.
  bool launchOn(const TestDesktop& desktop) override {
    if (!openDisplay(desktop) || !openX11Paste(desktop)) return false;
    windows = std::make_unique<SwayWindows>(desktop.swaysock, logLine());
    std::string why;
    paste = WaylandPaste::open(*qt, desktop.wayland, desktop.swaysock, {"us", "", "", ""}, x11Paste.get(), desktop.bus,
                               why, logLine());
    if (!paste) {
      ADD_FAILURE() << "sway cannot paste: " << why;
      return false;
    }
    return launch(desktop, Raise::windowSource, [this, &desktop](DeliveryPorts& delivery) {
      paste->fill(delivery);
      fillTargetList(desktop, delivery);
    });
  }

  // The process of the window sway gives the keyboard focus.
  [[nodiscard]] std::optional<int> focusedPid(const TestDesktop& desktop) override {
    const auto view = testsupport::focusedView(desktop);
    return view ? std::optional<int>(view->pid) : std::nullopt;
  }

  std::unique_ptr<WaylandPaste> paste;
};

std::unique_ptr<testsupport::OwnDesktop> TargetOnSway::own;

TEST_F(TargetOnSway, ThePickerListsTheWaylandWindowsUnderTheirProcessesWithTheirTitles) {
  if (!*own) QUINDLE_FIXTURE_MISSING() << own->why();
  const testsupport::TestDesktop& desktop = own->desktop();
  auto a = fixture(desktop, "Ziel A");
  auto b = fixture(desktop, "Ziel B");
  ASSERT_TRUE(a && b);
  ASSERT_TRUE(launchOn(desktop));

  DesktopTargetSources sources(*windows, *terminals, sessions, *claude, static_cast<int>(::getpid()));
  const TargetList::Rows apps = TargetRows::appRows(sources, std::nullopt, compareNames);
  // Every window under the application rows, as opening each row shows them.
  std::vector<DictationTarget> shown;
  int fixtureRows = 0;
  for (const TargetList::Row& app : apps) {
    const auto* branch = std::get_if<TargetList::Branch>(&app.kind);
    if (branch == nullptr) continue;
    // Two processes of one program are told apart by their windows' titles.
    if (app.title == "quindle-fixture · Ziel A" || app.title == "quindle-fixture · Ziel B") ++fixtureRows;
    std::optional<TargetList::Rows> children;
    branch->loader([&](TargetList::Rows rows) { children = std::move(rows); });
    ASSERT_TRUE(runUntil([&] { return children.has_value(); }, 3s)) << app.title;
    for (const TargetList::Row& row : *children) {
      if (const auto* leaf = std::get_if<TargetList::Leaf>(&row.kind)) shown.push_back(leaf->target);
    }
  }
  EXPECT_EQ(fixtureRows, 2) << "one row for each process, named by its window's title";
  for (const auto* fixture : {a.get(), b.get()}) {
    const std::string title = fixture == a.get() ? "Ziel A" : "Ziel B";
    SCOPED_TRACE(title);
    const auto row =
        std::find_if(shown.begin(), shown.end(), [&](const DictationTarget& t) { return t.pid == fixture->pid(); });
    ASSERT_NE(row, shown.end()) << "no row for the window";
    EXPECT_EQ(row->windowTitle, title);
    EXPECT_EQ(std::to_string(row->window.value_or(0)), fixture->window()) << "named by sway's container id";
  }
}

TEST_F(TargetOnSway, TheTextGoesIntoTheCapturedWindowAndTheUserBackToTheOther) {
  if (!*own) QUINDLE_FIXTURE_MISSING() << own->why();
  expectTheTextInTheCapturedWindowAndTheUserBack(own->desktop());
}

TEST_F(TargetOnSway, AWindowClosedBeforeTheResultGetsNothing) {
  if (!*own) QUINDLE_FIXTURE_MISSING() << own->why();
  expectNothingForAWindowGoneBeforeTheResult(own->desktop());
}

}  // namespace
}  // namespace quindle::app
