// The picture of an application row: the pixels the window carries (_NET_WM_ICON, 32-bit ARGB, rows top
// down), or else the name of the icon its desktop entry asks the icon theme for. Plain data; the pixels are
// shared, so copying rows costs nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace quindle::app {

struct TargetIcon {
  int width = 0;
  int height = 0;
  std::shared_ptr<const std::vector<std::uint32_t>> argb;  // width × height pixels, or null
  std::string themeName;                                   // used when there are no pixels

  [[nodiscard]] bool hasPixels() const {
    return argb != nullptr && width > 0 && height > 0 &&
           argb->size() == static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  }
  [[nodiscard]] bool empty() const { return !hasPixels() && themeName.empty(); }
};

}  // namespace quindle::app
