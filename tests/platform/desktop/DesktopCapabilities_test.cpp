// What the probe finds of the kernel's means: /dev/uinput writable, and a readable keyboard among the
// input devices (by its sysfs key list, not by its name).
#include "platform/desktop/DesktopCapabilities.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/TempFolder.h"

namespace quindle::platform::desktop {
namespace {

namespace fs = std::filesystem;

DesktopCapabilities probeIn(const fs::path& root) {
  return probeDesktop([](const char*) { return std::string(); },
                      {(root / "uinput").string(), (root / "input").string(), (root / "sys").string()});
}

void device(const fs::path& root, const std::string& node, const std::string& keys) {
  fs::create_directories(root / "input");
  std::ofstream(root / "input" / node) << "";
  fs::create_directories(root / "sys" / node / "device/capabilities");
  std::ofstream(root / "sys" / node / "device/capabilities/key") << keys << "\n";
}

TEST(DesktopProbeDevices, FindsAWritableUinputAndAReadableKeyboard) {
  const quindle::testing::TempFolder folder;
  const fs::path root = folder.path();
  auto caps = probeIn(root);
  EXPECT_FALSE(caps.uinputWritable);
  EXPECT_FALSE(caps.keyboardsReadable);

  std::ofstream(root / "uinput") << "";
  device(root, "event0", "4");                 // a power button
  device(root, "event1", "1f0000 0 0 0 0");    // a mouse's buttons
  device(root, "mouse0", "fffffffffffffffe");  // not an event node
  caps = probeIn(root);
  EXPECT_TRUE(caps.uinputWritable);
  EXPECT_FALSE(caps.keyboardsReadable);

  device(root, "event5", "120013 0 0 0 1500f02100000 3803078f900d401 feffffdfffefffff fffffffffffffffe");
  EXPECT_TRUE(probeIn(root).keyboardsReadable);
}

}  // namespace
}  // namespace quindle::platform::desktop
