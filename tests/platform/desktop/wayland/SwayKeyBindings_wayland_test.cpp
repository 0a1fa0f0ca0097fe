// The application's bindings on a headless sway: added, fired by keys typed on the seat, removed; the
// user's own binding kept; a key sway refuses named; a sway that goes away mid-session.
#include "platform/desktop/wayland/SwayKeyBindings.h"

#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>

namespace quindle::platform::desktop::wayland {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// A folder sway's commands (which run as nobody) can write into.
struct SharedFolder {
  testing::TempFolder folder;
  SharedFolder() { ::chmod(folder.path().c_str(), 0777); }
  [[nodiscard]] fs::path file(const std::string& name) const { return folder.path() / name; }
  [[nodiscard]] std::string touch(const std::string& name) const { return "touch " + shellQuoted(file(name).string()); }
};

bool waitForFile(const fs::path& path, std::chrono::milliseconds timeout = 3s) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!fs::exists(path) && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(20ms);
  return fs::exists(path);
}

bool type(const testsupport::TestDesktop& desktop, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"wtype"};
  argv.insert(argv.end(), args.begin(), args.end());
  return testsupport::runOn(desktop, argv).status == 0;
}

std::unique_ptr<SwayIpc> ipcOf(const testsupport::TestDesktop& desktop) {
  std::string why;
  auto ipc = SwayIpc::connect(desktop.swaysock, why);
  EXPECT_TRUE(ipc) << why;
  return ipc;
}

TEST(SwayKeyBindings, HotKeyAndRightCtrlAloneFireTheirCommandsUntilRemoved) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  SharedFolder shared;
  auto ipc = ipcOf(desktop);
  ASSERT_TRUE(ipc);
  const CompositorBinding hotKey{"Ctrl+Alt+period", false, shared.touch("toggle")};
  const CompositorBinding holdPress{"Control_R", false, shared.touch("hold-press")};
  const CompositorBinding holdRelease{"Control_R", true, shared.touch("hold-release")};
  {
    SwayKeyBindings bindings(*ipc);
    EXPECT_TRUE(bindings.add({hotKey, holdPress, holdRelease}).empty());
    EXPECT_EQ(bindings.added().size(), 3u);

    ASSERT_TRUE(type(desktop, {"-M", "ctrl", "-M", "alt", "-k", "period", "-m", "alt", "-m", "ctrl"}));
    EXPECT_TRUE(waitForFile(shared.file("toggle")));
    ASSERT_TRUE(type(desktop, {"-P", "Control_R"}));
    EXPECT_TRUE(waitForFile(shared.file("hold-press")));
    EXPECT_FALSE(fs::exists(shared.file("hold-release"))) << "released before it was let go";
    ASSERT_TRUE(type(desktop, {"-p", "Control_R"}));
    EXPECT_TRUE(waitForFile(shared.file("hold-release")));

    // Bound while a recording runs, gone after it.
    const CompositorBinding escape{"Escape", false, shared.touch("escape")};
    EXPECT_TRUE(bindings.add({escape}).empty());
    EXPECT_TRUE(bindings.remove({escape}));
    EXPECT_EQ(bindings.added().size(), 3u);
  }
  // The bindings left with the object: unbinding them again finds nothing.
  std::string why;
  for (const auto& b : {hotKey, holdPress, holdRelease}) {
    const auto result = ipc->run(SwayKeyBindings::unbindCommand(b), why);
    ASSERT_TRUE(result) << why;
    ASSERT_EQ(result->size(), 1u);
    EXPECT_FALSE(result->front().success) << b.keys << " is still bound";
  }
  fs::remove(shared.file("toggle"));
  ASSERT_TRUE(type(desktop, {"-M", "ctrl", "-M", "alt", "-k", "period", "-m", "alt", "-m", "ctrl"}));
  EXPECT_FALSE(waitForFile(shared.file("toggle"), 500ms));
}

TEST(SwayKeyBindings, KeepsTheUsersOwnBindingAndNamesTheKeysThatCouldNotBeBound) {
  testing::TempFolder folder;
  SharedFolder shared;
  const auto config = folder.path() / "extra.config";
  std::ofstream(config) << "set $mod Mod1\nbindsym Ctrl+$mod+period exec " << shared.touch("users-own") << "\n";
  testing::ScopedEnvironment extra({{"QUINDLE_SWAY_CONFIG", config.string()}});
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  auto ipc = ipcOf(desktop);
  ASSERT_TRUE(ipc);
  SwayKeyBindings bindings(*ipc);
  const auto refused = bindings.add({{"Ctrl+Alt+period", false, shared.touch("ours")},
                                     {"Ctrl+Alt+minus", false, shared.touch("minus")},
                                     {"NoSuchKey", false, shared.touch("never")}});
  ASSERT_EQ(refused.size(), 2u);
  EXPECT_EQ(refused[0].keys, "Ctrl+Alt+period");
  EXPECT_NE(refused[0].why.find("keeps your binding"), std::string::npos) << refused[0].why;
  EXPECT_EQ(refused[1].keys, "NoSuchKey");
  EXPECT_NE(refused[1].why.find("sway refused"), std::string::npos) << refused[1].why;
  EXPECT_EQ(bindings.added().size(), 1u);
  ASSERT_TRUE(type(desktop, {"-M", "ctrl", "-M", "alt", "-k", "period", "-m", "alt", "-m", "ctrl"}));
  EXPECT_TRUE(waitForFile(shared.file("users-own")));
  EXPECT_FALSE(fs::exists(shared.file("ours")));
}

TEST(SwayKeyBindings, ASwayThatGoesAwayMidSessionFailsEveryCallWithAReason) {
  std::string why;
  auto started = testsupport::startDesktop(why, "sway");
  ASSERT_TRUE(started) << why;
  auto ipc = ipcOf(started->desktop);
  ASSERT_TRUE(ipc);
  SwayKeyBindings bindings(*ipc);
  EXPECT_TRUE(bindings.add({{"Ctrl+Alt+comma", false, "true"}}).empty());
  ASSERT_TRUE(testsupport::stopDesktop(started->folder));
  const auto refused = bindings.add({{"Ctrl+Alt+minus", false, "true"}});
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_NE(refused[0].why.find("sway"), std::string::npos) << refused[0].why;
  EXPECT_TRUE(ipc->broken());
  EXPECT_FALSE(bindings.removeAll());
  EXPECT_FALSE(ipc->focused(why));
  EXPECT_FALSE(SwayIpc::connect(started->desktop.swaysock, why));
}

}  // namespace
}  // namespace quindle::platform::desktop::wayland
