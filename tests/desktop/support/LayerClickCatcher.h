// A surface of the test's own on the compositor's top layer (above the windows, beneath the overlay layer)
// that records the clicks it receives: beneath a surface of the overlay layer, it tells which clicks that
// surface let through to a native Wayland client. Like every layer surface without keyboard interactivity,
// it never takes the keyboard, so a click on it leaves the focus where it was. Filled with one opaque colour,
// so that a screenshot shows what stands above it.
#pragma once

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/desktop/wayland/LayerShell.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::testsupport {

class LayerClickCatcher {
 public:
  // A surface at (x, y), `width` × `height` of `desktop`'s compositor, shown; nullptr with `why`.
  [[nodiscard]] static std::unique_ptr<LayerClickCatcher> create(const TestDesktop& desktop, int x, int y, int width,
                                                                 int height, std::string& why);
  LayerClickCatcher(const LayerClickCatcher&) = delete;
  LayerClickCatcher& operator=(const LayerClickCatcher&) = delete;

  // The screen position of the next button press it receives within `timeout`; nullopt when none came.
  [[nodiscard]] std::optional<std::pair<int, int>> nextPress(std::chrono::milliseconds timeout);

 private:
  LayerClickCatcher() = default;
  std::unique_ptr<platform::desktop::wayland::LayerShell> shell_;
  std::unique_ptr<platform::desktop::wayland::LayerSurface> surface_;
  int x_ = 0;
  int y_ = 0;
  std::deque<std::pair<int, int>> presses_;
};

}  // namespace quindle::testsupport
