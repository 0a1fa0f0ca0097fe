// What the compositor shows, as a user sees it: a screenshot of the headless sway output (grim, over the
// screencopy protocol), and where two of them differ. For the surfaces no IPC lists, such as the overlay
// layer's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/desktop/support/TestDesktop.h"

namespace quindle::testsupport {

struct Screenshot {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // three bytes a pixel, row after row
};

struct PixelArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The whole output now; nullopt when grim failed. With `png` given, the picture is also written there.
[[nodiscard]] std::optional<Screenshot> takeScreenshot(const TestDesktop& desktop, const std::string& png = {});

// The smallest rectangle holding every pixel that differs between two screenshots of one size; nullopt
// when none does (or the sizes differ).
[[nodiscard]] std::optional<PixelArea> changedArea(const Screenshot& before, const Screenshot& after);

}  // namespace quindle::testsupport
