// A plain X11 window of the test's own that records the clicks it receives: put beneath another window, it
// tells which clicks that window let through. Unmanaged (override-redirect) and typed as a notification, so
// that no window manager or compositor frames it or gives it the keyboard; stacked at the top when made,
// so a window shown after it stands above it.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "tests/desktop/support/TestDesktop.h"

struct _XDisplay;  // NOLINT(bugprone-reserved-identifier)

namespace quindle::testsupport {

class ClickCatcher {
 public:
  // A window at (x, y), `width` × `height` of `desktop`'s X display, mapped; nullptr with `why`.
  [[nodiscard]] static std::unique_ptr<ClickCatcher> create(const TestDesktop& desktop, int x, int y, int width,
                                                            int height, std::string& why);
  ~ClickCatcher();
  ClickCatcher(const ClickCatcher&) = delete;
  ClickCatcher& operator=(const ClickCatcher&) = delete;

  // The screen position of the next button press it receives within `timeout`; nullopt when none came.
  [[nodiscard]] std::optional<std::pair<int, int>> nextPress(std::chrono::milliseconds timeout);
  // Waits until the server has shown the window (a compositor maps it once drawn), within the deadline of
  // every desktop effect.
  [[nodiscard]] bool waitUntilShown();

 private:
  ClickCatcher() = default;
  _XDisplay* display_ = nullptr;
  unsigned long window_ = 0;
};

}  // namespace quindle::testsupport
