#include "app/pages/QtPageDesktop.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <string>

#include "tests/support/QtTestApp.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(QtPageDesktop, TrashKeepsTheFileAndItsInfoUnderTheDataHome) {
  testing::TempFolder folder{"trash_test"};
  testing::ScopedEnvironment env({{"HOME", (folder / "home").string()},
                                  {"XDG_DATA_HOME", (folder / "data").string()},
                                  {"QT_QPA_PLATFORM", "offscreen"}});
  fs::create_directories(folder / "home" / "Tarnwick" / "Diktate");
  fs::create_directories(folder / "data");
  const fs::path page = folder / "home" / "Tarnwick" / "Diktate" / "a.html";
  std::ofstream(page) << "<title>A</title>";

  QtPageDesktop desktop;
  EXPECT_EQ(desktop.moveToTrash(page), std::nullopt);
  EXPECT_FALSE(fs::exists(page));
  EXPECT_EQ(slurp(folder / "data" / "Trash" / "files" / "a.html"), "<title>A</title>");
  const std::string info = slurp(folder / "data" / "Trash" / "info" / "a.html.trashinfo");
  EXPECT_NE(info.find("[Trash Info]"), std::string::npos) << info;
  EXPECT_NE(info.find("Path="), std::string::npos) << info;

  const auto missing = desktop.moveToTrash(folder / "home" / "gone.html");
  ASSERT_TRUE(missing);
  EXPECT_FALSE(missing->empty());
}

TEST(QtPageDesktop, OpenFolderRunsXdgOpen) {
  testing::TempFolder folder{"open_test"};
  const fs::path bin = folder / "bin";
  fs::create_directories(bin);
  const fs::path calls = folder / "calls.txt";
  {
    std::ofstream script(bin / "xdg-open");
    script << "#!/bin/sh\necho \"$@\" >> '" << calls.string() << "'\n";
  }
  ::chmod((bin / "xdg-open").c_str(), 0755);
  testing::ScopedEnvironment env(
      {{"HOME", folder.path().string()}, {"PATH", bin.string() + ":/usr/bin:/bin"}, {"QT_QPA_PLATFORM", "offscreen"}});
  (void)testing::qtTestApp();

  QtPageDesktop desktop;
  desktop.openFolder(folder / "pages");
  ASSERT_TRUE(testing::runLoopUntil([&] { return fs::exists(calls) && !slurp(calls).empty(); }));
  EXPECT_NE(slurp(calls).find((folder / "pages").string()), std::string::npos) << slurp(calls);
}

}  // namespace
}  // namespace quindle::app
