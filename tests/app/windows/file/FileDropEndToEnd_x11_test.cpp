// A file converted end to end from a real drag and drop: the fixture application drags the file:// URLs of
// WAV files over XDND, pressed, moved and released through XTest as a user's pointer would, onto the drop
// zone of the real application's file area; the application and its engine helper convert the first file
// with the trained test checkpoint as the speech model, write its page and keep it in the history.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TrainedModel.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;

struct Geometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Where a window's inside lies on the screen (xdotool's view), or nullopt when xdotool did not say.
std::optional<Geometry> geometryOf(const testsupport::TestDesktop& desktop, const std::string& window) {
  std::istringstream lines(runOn(desktop, {"xdotool", "getwindowgeometry", "--shell", window}).out);
  std::map<std::string, int> values;
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    try {
      values[line.substr(0, equals)] = std::stoi(line.substr(equals + 1));
    } catch (const std::exception&) {
    }
  }
  if (!values.contains("X") || !values.contains("Y") || !values.contains("WIDTH") || !values.contains("HEIGHT")) {
    return std::nullopt;
  }
  return Geometry{values["X"], values["Y"], values["WIDTH"], values["HEIGHT"]};
}

// The application's main window ("Quindle", the only window of that title it shows).
std::string mainWindowOf(const testsupport::TestDesktop& desktop, int pid) {
  std::string out =
      runOn(desktop, {"xdotool", "search", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^Quindle$"}).out;
  std::istringstream ids(out);
  std::string id;
  ids >> id;
  return id;
}

bool moveWindow(const testsupport::TestDesktop& desktop, const std::string& window, int x, int y) {
  return testsupport::xdotool(desktop, {"windowmove", "--sync", window, std::to_string(x), std::to_string(y)});
}

bool movePointer(const testsupport::TestDesktop& desktop, int x, int y) {
  return testsupport::xdotool(desktop, {"mousemove", "--sync", std::to_string(x), std::to_string(y)});
}

std::vector<fs::path> pagesIn(const fs::path& folder) {
  std::vector<fs::path> pages;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (entry.path().extension() == ".html") pages.push_back(entry.path());
  }
  return pages;
}

TEST(FileDropEndToEnd, TheFirstOfTheDraggedFilesDroppedOnTheZoneIsConvertedIntoAPage) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"file_drop_e2e"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  ASSERT_TRUE(model) << why;
  // What a user drags: a recording whose name has a space and non-Latin letters (percent-encoded in the
  // URL), followed by another one that must be left alone.
  const fs::path first = folder.path() / "Gespräch über Köln.wav";
  const fs::path second = folder.path() / "zweite.wav";
  fs::copy_file(model->root() / "test" / rig.heldOut.file, first);
  fs::copy_file(model->root() / "test" / rig.heldOut.file, second);

  // The window opens on its file area ("Datei umwandeln").
  rig.writeDefaults(R"({"mainTab": 1})");
  testsupport::FixtureProcess::Options options{"Drag source", "quindle-fixture"};
  options.dragFiles = {first.string(), second.string()};
  auto fixture = testsupport::FixtureProcess::start(desktop, options);
  const std::string started = rig.start({});
  ASSERT_TRUE(started.empty()) << started;
  const testsupport::AppHome& home = rig.home;

  const std::string window = mainWindowOf(desktop, rig.app->pid());
  ASSERT_FALSE(window.empty()) << "no main window on the desktop";
  // Side by side on the 1440 × 900 screen, so that the drag crosses from one to the other.
  ASSERT_TRUE(moveWindow(desktop, fixture->window(), 40, 80));
  ASSERT_TRUE(moveWindow(desktop, window, 700, 80));
  const auto source = geometryOf(desktop, fixture->window());
  const auto target = geometryOf(desktop, window);
  ASSERT_TRUE(source && target);

  // The drag label is the fixture window's top 80 pixels; the drop zone fills the file area under the
  // window's header, the application's mark at its top.
  const int fromX = source->x + source->width / 2, fromY = source->y + 40;
  const int toX = target->x + target->width / 2, toY = target->y + 230;
  ASSERT_TRUE(movePointer(desktop, fromX, fromY));
  ASSERT_TRUE(testsupport::xdotool(desktop, {"mousedown", "1"}));
  ASSERT_TRUE(movePointer(desktop, fromX + 20, fromY + 10));
  ASSERT_TRUE(fixture->waitForLine("drag started")) << "the pressed and moved pointer started no drag";
  ASSERT_TRUE(movePointer(desktop, toX, toY));
  // XDND: the target answers each position; the drop counts once it has said it takes a copy.
  ASSERT_TRUE(movePointer(desktop, toX + 4, toY + 4));
  EXPECT_TRUE(fixture->waitForLine("drag action copy")) << "the drop zone did not take the drag";
  ASSERT_TRUE(testsupport::xdotool(desktop, {"mouseup", "1"}));
  EXPECT_TRUE(fixture->waitForLine("drag ended copy"));

  ASSERT_TRUE(home.waitForPrefix("file job STARTED: ")) << home.tail(40);
  EXPECT_EQ(home.count("file job STARTED: Gespräch über Köln.wav"), 1u) << home.tail(40);
  ASSERT_TRUE(home.waitForPrefix("file job DONE: ", 1, std::chrono::seconds(300))) << home.tail(40);
  EXPECT_EQ(home.countPrefix("file job STARTED: "), 1u) << home.tail(40);

  const auto pages = pagesIn(folder.path() / "home" / "Tarnwick" / "Transkripte");
  ASSERT_EQ(pages.size(), 1u) << home.tail(40);
  EXPECT_NE(pages.front().filename().string().find("Gespräch über Köln"), std::string::npos) << pages.front();
  EXPECT_GT(fs::file_size(pages.front()), 0u);
  const auto entries = rig.history();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().kind, History::Kind::file);
  EXPECT_EQ(entries.front().source.value_or(""), "Gespräch über Köln.wav");
  EXPECT_TRUE(rig.app->isRunning());
}

}  // namespace
}  // namespace quindle::app
