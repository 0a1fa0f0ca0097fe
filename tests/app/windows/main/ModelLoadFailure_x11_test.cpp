// A model whose files are there but whose weights no longer resolve (its folder moved away from where it was
// imported, the weights named by a relative path): the real application on the test desktop says at once in
// its window that the model failed, with the reason, and offers "Erneut versuchen", which loads it again once
// the folder is back. Elements are found by their names on the accessibility bus.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::AccessibleElement;
using testsupport::TestDesktop;

std::optional<AccessibleElement> waitForElement(const TestDesktop& desktop, int pid, const std::string& name) {
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < until) {
    auto found = testsupport::elementNamed(desktop, pid, name, {});
    if (found && found->width > 0 && found->height > 0) return found;
    std::this_thread::sleep_for(100ms);
  }
  return std::nullopt;
}

std::string lastAfter(const testsupport::AppHome& home, const std::string& prefix) {
  std::string found;
  for (const std::string& line : home.log()) {
    if (line.starts_with(prefix)) found = line.substr(prefix.size());
  }
  return found;
}

TEST(ModelLoadFailure, AModelMovedAwayFromItsWeightsIsSaidInTheWindowWithARetry) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"model_moved"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  const testsupport::AppHome& home = rig.home;

  // The data folder moves one level down and is reached through a link at its old place: every file of the
  // model is where the application looks, but the weights' relative path now leads nowhere.
  const fs::path data = folder.path() / "data";
  const fs::path moved = folder.path() / "moved" / "data";
  fs::create_directories(moved.parent_path());
  fs::rename(data, moved);
  fs::create_directory_symlink(fs::path("moved") / "data", data);

  rig.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  rig.launch();
  ASSERT_TRUE(home.waitFor("main window shown")) << home.tail();
  const int pid = rig.app->pid();
  ASSERT_TRUE(home.waitForPrefix("model: NOT ready, loading FAILED: ")) << home.tail();
  const std::string reason = lastAfter(home, "model: NOT ready, loading FAILED: ");
  EXPECT_FALSE(reason.empty());
  EXPECT_TRUE(waitForElement(desktop, pid, "Das Sprachmodell konnte nicht geladen werden.\n\n" + reason))
      << "the failure with its reason\n"
      << home.tail();
  const auto retry = waitForElement(desktop, pid, "Erneut versuchen");
  ASSERT_TRUE(retry.has_value()) << home.tail();
  EXPECT_FALSE(testsupport::elementNamed(desktop, pid,
                                         "Das Sprachmodell wird noch vorbereitet (nach einem Update einmalig 2 bis 3 "
                                         "Minuten)",
                                         {})
                   .has_value())
      << "not shown as still preparing";

  // The folder is put back; the retry loads the model.
  fs::remove(data);
  fs::rename(moved, data);
  ASSERT_TRUE(testsupport::xdotool(desktop, {"mousemove", std::to_string(retry->x + retry->width / 2),
                                             std::to_string(retry->y + retry->height / 2), "click", "1"}));
  EXPECT_TRUE(home.waitForPrefix("model: ready after", 1, 120s)) << home.tail();
  EXPECT_EQ(home.countPrefix("recording STARTED"), 0u) << "the retry loaded the model, it did not record";
  rig.app->signal(SIGTERM);
  (void)testsupport::waitForExit(*rig.app);
}

}  // namespace
}  // namespace quindle::app
