/*
 * Captures the output with grim and compares two captures. The picture arrives as a binary PPM on
 * grim's standard output and becomes a plain array of three bytes a pixel without row padding, the
 * layout changedArea relies on when it computes offsets.
 */
#include "tests/desktop/support/Screenshot.h"

#include <algorithm>
#include <sstream>

namespace quindle::testsupport {

namespace {

// A binary PPM ("P6", maximum 255) as grim writes it.
std::optional<Screenshot> parsePpm(const std::string& data) {
  std::istringstream in(data);
  std::string magic;
  int width = 0;
  int height = 0;
  int maximum = 0;
  in >> magic >> width >> height >> maximum;
  if (magic != "P6" || width <= 0 || height <= 0 || maximum != 255) return std::nullopt;
  // Exactly one byte is skipped: a pixel byte may itself have the value of a space or newline, so
  // skipping all whitespace could eat into the picture.
  in.get();  // the one whitespace before the pixels
  const auto start = static_cast<std::size_t>(in.tellg());
  const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 3;
  if (data.size() < start + bytes) return std::nullopt;
  Screenshot s{width, height, {}};
  s.rgb.assign(data.begin() + static_cast<std::ptrdiff_t>(start),
               data.begin() + static_cast<std::ptrdiff_t>(start + bytes));
  return s;
}

}  // namespace

std::optional<Screenshot> takeScreenshot(const TestDesktop& desktop, const std::string& png) {
  // The file comes from a grim run of its own, before the one that is returned, so the two can
  // differ if the screen changes in between. Its failure does not affect the result.
  if (!png.empty()) (void)runOn(desktop, {"grim", "-t", "png", png});
  const ToolResult shot = runOn(desktop, {"grim", "-t", "ppm", "-"});
  if (shot.status != 0) return std::nullopt;
  return parsePpm(shot.out);
}

std::optional<PixelArea> changedArea(const Screenshot& before, const Screenshot& after) {
  if (before.width != after.width || before.height != after.height) return std::nullopt;
  // The bounds start inside out, so the first differing pixel sets all four, and right still at -1
  // means that nothing differed. Differences at (10, 5) and (12, 5) alone give x 10, y 5, width 3,
  // height 1.
  int left = before.width;
  int top = before.height;
  int right = -1;
  int bottom = -1;
  for (int y = 0; y < before.height; ++y) {
    for (int x = 0; x < before.width; ++x) {
      const std::size_t at = (static_cast<std::size_t>(y) * static_cast<std::size_t>(before.width) + x) * 3;
      if (std::equal(before.rgb.begin() + static_cast<std::ptrdiff_t>(at),
                     before.rgb.begin() + static_cast<std::ptrdiff_t>(at + 3),
                     after.rgb.begin() + static_cast<std::ptrdiff_t>(at))) {
        continue;
      }
      left = std::min(left, x);
      right = std::max(right, x);
      top = std::min(top, y);
      bottom = std::max(bottom, y);
    }
  }
  if (right < 0) return std::nullopt;
  return PixelArea{left, top, right - left + 1, bottom - top + 1};
}

}  // namespace quindle::testsupport
