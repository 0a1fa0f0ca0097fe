// sway's configuration with the files it includes, as the check for the user's own bindings reads it.
#include "platform/desktop/wayland/SwayConfigFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/desktop/wayland/SwayKeyBindings.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace quindle::platform::desktop::wayland {
namespace {

void write(const std::filesystem::path& file, const std::string& text) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

// The user's bindings in a configuration at `main` that includes other files in every way sway allows.
TEST(SwayConfigFiles, BindingsInIncludedFilesAreTheUsersToo) {
  testing::TempFolder folder{"sway_config_files"};
  const auto root = folder.path();
  testing::ScopedEnvironment home({{"HOME", (root / "home").string()}});
  write(root / "sway" / "config.d" / "10-keys.conf", "bindsym $mod+period exec one\ninclude ../nested\n");
  write(root / "sway" / "config.d" / "20-more.conf", "bindsym Ctrl+Alt+comma exec two\n");
  write(root / "sway" / "config.d" / "notes.txt", "bindsym Ctrl+Alt+x exec never\n");
  write(root / "sway" / "nested", "bindsym Ctrl+Alt+slash exec three\ninclude config.d/10-keys.conf\n");
  write(root / "home" / "keys", "bindsym Ctrl+Alt+minus exec four\n");
  write(root / "elsewhere" / "keys", "bindsym Super+F5 exec five\n");
  const std::string main =
      "set $mod Ctrl+Alt\n"
      "set $there " +
      (root / "elsewhere").string() +
      "\n"
      "include config.d/*.conf\n"
      "include ~/keys\n"
      "include $there/keys\n"
      "include /no/such/file\n";
  write(root / "sway" / "config", main);

  const auto bindings = SwayKeyBindings::userBindings(withIncludes(main, (root / "sway" / "config").string()));
  const std::vector<std::string> expected = {"alt+ctrl+period", "alt+ctrl+slash", "alt+ctrl+comma", "alt+ctrl+minus",
                                             "super+f5"};
  EXPECT_EQ(bindings, expected) << "each file once, in the order sway reads them; only *.conf of the folder";
  EXPECT_EQ(SwayKeyBindings::userBindings(main), std::vector<std::string>{}) << "the main file alone binds none";
}

}  // namespace
}  // namespace quindle::platform::desktop::wayland
