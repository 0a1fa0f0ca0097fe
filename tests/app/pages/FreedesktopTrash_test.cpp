// The freedesktop Trash in the home data folder: what file managers need to list a trashed page and put it
// back (its .trashinfo with the percent-encoded origin), and two trashed files of one name kept apart. The
// Trash of another disk is shown through the pages area (tests/app/windows/pages/).
#include "app/pages/FreedesktopTrash.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(FreedesktopTrash, TrashedFilesKeepTheirOriginAndNeverTakeEachOthersName) {
  testing::TempFolder folder{"freedesktop_trash"};
  testing::ScopedEnvironment env{{{"XDG_DATA_HOME", (folder / "data").string()}}};
  const fs::path dir = folder / "Seiten mit Ümlaut";
  fs::create_directories(dir);
  std::ofstream(dir / "a b.html") << "erste";
  ASSERT_EQ(moveToFreedesktopTrash(dir / "a b.html"), std::nullopt);
  std::ofstream(dir / "a b.html") << "zweite";
  ASSERT_EQ(moveToFreedesktopTrash(dir / "a b.html"), std::nullopt);

  const fs::path trash = folder / "data" / "Trash";
  EXPECT_FALSE(fs::exists(dir / "a b.html"));
  EXPECT_EQ(slurp(trash / "files" / "a b.html"), "erste");
  EXPECT_EQ(slurp(trash / "files" / "a b 2.html"), "zweite");
  const std::string info = slurp(trash / "info" / "a b 2.html.trashinfo");
  EXPECT_EQ(info.rfind("[Trash Info]\nPath=/", 0), 0u) << "an absolute path in the home Trash: " << info;
  EXPECT_NE(info.find("/Seiten%20mit%20%C3%9Cmlaut/a%20b.html\nDeletionDate="), std::string::npos) << info;
  EXPECT_EQ(info.back(), '\n');
}

TEST(FreedesktopTrash, AFileThatIsNotThereIsNotTrashed) {
  testing::TempFolder folder{"freedesktop_trash_missing"};
  testing::ScopedEnvironment env{{{"XDG_DATA_HOME", (folder / "data").string()}}};
  const auto failure = moveToFreedesktopTrash(folder / "weg.html");
  ASSERT_TRUE(failure.has_value());
  EXPECT_NE(failure->find("weg.html"), std::string::npos) << *failure;
  EXPECT_FALSE(fs::exists(folder / "data" / "Trash" / "info" / "weg.html.trashinfo"));
}

}  // namespace
}  // namespace quindle::app
