// The application's bindings on a headless sway: added, reported back as binding events when keys typed
// on the seat run them, removed; the user's own binding kept; a key sway refuses named; a sway that goes
// away mid-session.
#include "platform/desktop/wayland/SwayKeyBindings.h"

#include "platform/desktop/wayland/SwayBindingEvents.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <fstream>

namespace quindle::platform::desktop::wayland {
namespace {

using namespace std::chrono_literals;

bool type(const testsupport::TestDesktop& desktop, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"wtype"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::runOn(desktop, argv).status == 0;
}

const std::vector<std::string> kCtrlAltPeriod = {"-M", "ctrl", "-M", "alt", "-k", "period", "-m", "alt", "-m", "ctrl"};

std::unique_ptr<SwayIpc> ipcOf(const testsupport::TestDesktop& desktop) {
  std::string why;
  auto ipc = SwayIpc::connect(desktop.swaysock, why);
  EXPECT_TRUE(ipc) << why;
  return ipc;
}

// The actions reported until `count` have come or two seconds pass.
std::vector<std::string> actions(SwayBindingEvents& events, std::size_t count) {
  std::vector<std::string> got;
  const auto until = std::chrono::steady_clock::now() + 2s;
  while (got.size() < count && std::chrono::steady_clock::now() < until) {
    std::string why;
    const auto more = events.read(50ms, why);
    if (!more) break;
    got.insert(got.end(), more->begin(), more->end());
  }
  return got;
}

TEST(SwayKeyBindings, HotKeyAndRightCtrlAloneComeBackAsTheirActionsUntilRemoved) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  auto ipc = ipcOf(desktop);
  ASSERT_TRUE(ipc);
  std::string why;
  auto events = SwayBindingEvents::subscribe(desktop.swaysock, why);
  ASSERT_TRUE(events) << why;
  const CompositorBinding hotKey{"Ctrl+Alt+period", false, "toggle"};
  const CompositorBinding holdPress{"Control_R", false, "hold-press"};
  const CompositorBinding holdRelease{"Control_R", true, "hold-release"};
  {
    SwayKeyBindings bindings(*ipc);
    EXPECT_TRUE(bindings.add({hotKey, holdPress, holdRelease}).empty());
    EXPECT_EQ(bindings.added().size(), 3u);

    ASSERT_TRUE(type(desktop, kCtrlAltPeriod));
    EXPECT_EQ(actions(*events, 1), std::vector<std::string>{"toggle"});
    // Held for a moment by one wtype (its keys are let go when it ends): one press, then one release.
    ASSERT_TRUE(type(desktop, {"-P", "Control_R", "-s", "300", "-p", "Control_R"}));
    EXPECT_EQ(actions(*events, 2), (std::vector<std::string>{"hold-press", "hold-release"}));

    // Bound while a recording runs, gone after it.
    const CompositorBinding escape{"Escape", false, "escape"};
    EXPECT_TRUE(bindings.add({escape}).empty());
    ASSERT_TRUE(type(desktop, {"-k", "Escape"}));
    EXPECT_EQ(actions(*events, 1), std::vector<std::string>{"escape"});
    EXPECT_TRUE(bindings.remove({escape}));
    EXPECT_EQ(bindings.added().size(), 3u);
    ASSERT_TRUE(type(desktop, {"-k", "Escape"}));
    EXPECT_TRUE(actions(*events, 1).empty());
  }
  // The bindings left with the object: unbinding them again finds nothing, and the keys run nothing.
  for (const auto& b : {hotKey, holdPress, holdRelease}) {
    const auto result = ipc->run(SwayKeyBindings::unbindCommand(b), why);
    ASSERT_TRUE(result) << why;
    ASSERT_EQ(result->size(), 1u);
    EXPECT_FALSE(result->front().success) << b.keys << " is still bound";
  }
  ASSERT_TRUE(type(desktop, kCtrlAltPeriod));
  EXPECT_TRUE(actions(*events, 1).empty());
}

TEST(SwayKeyBindings, KeepsTheUsersOwnBindingAndNamesTheKeysThatCouldNotBeBound) {
  testing::TempFolder folder;
  const auto config = folder.path() / "extra.config";
  std::ofstream(config) << "set $mod Mod1\nbindsym Ctrl+$mod+period nop the users own\n";
  testing::ScopedEnvironment extra({{"QUINDLE_SWAY_CONFIG", config.string()}});
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  auto ipc = ipcOf(desktop);
  ASSERT_TRUE(ipc);
  std::string why;
  auto events = SwayBindingEvents::subscribe(desktop.swaysock, why);
  ASSERT_TRUE(events) << why;
  SwayKeyBindings bindings(*ipc);
  const auto refused = bindings.add(
      {{"Ctrl+Alt+period", false, "toggle"}, {"Ctrl+Alt+minus", false, "toggle"}, {"NoSuchKey", false, "never"}});
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].keys, "Ctrl+Alt+period");
  EXPECT_NE(refused[0].why.find("keeps your binding"), std::string::npos) << refused[0].why;
  EXPECT_EQ(refused[1].keys, "NoSuchKey");
  EXPECT_NE(refused[1].why.find("sway refused"), std::string::npos) << refused[1].why;
  EXPECT_EQ(bindings.added().size(), 1u);
  ASSERT_TRUE(type(desktop, kCtrlAltPeriod));
  EXPECT_TRUE(actions(*events, 1).empty()) << "the user's binding ran, not ours";
}

TEST(SwayKeyBindings, ASwayThatGoesAwayMidSessionFailsEveryCallWithAReason) {
  std::string why;
  auto started = testsupport::startDesktop(why, "sway");
  ASSERT_TRUE(started) << why;
  auto ipc = ipcOf(started->desktop);
  ASSERT_TRUE(ipc);
  auto events = SwayBindingEvents::subscribe(started->desktop.swaysock, why);
  ASSERT_TRUE(events) << why;
  SwayKeyBindings bindings(*ipc);
  EXPECT_TRUE(bindings.add({{"Ctrl+Alt+comma", false, "toggle"}}).empty());
  ASSERT_TRUE(testsupport::stopDesktop(started->folder));
  const auto refused = bindings.add({{"Ctrl+Alt+minus", false, "toggle"}});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].why.find("sway"), std::string::npos) << refused[0].why;
  EXPECT_TRUE(ipc->broken());
  EXPECT_FALSE(bindings.removeAll());
  EXPECT_FALSE(ipc->focused(why));
  EXPECT_FALSE(events->read(1s, why)) << "the event connection reports the closed socket";
  EXPECT_FALSE(why.empty());
  EXPECT_FALSE(SwayIpc::connect(started->desktop.swaysock, why));
}

}  // namespace
}  // namespace quindle::platform::desktop::wayland
