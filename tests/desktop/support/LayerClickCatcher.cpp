/*
 * Puts an opaque surface on the compositor's top layer and turns the button presses it receives
 * into screen positions. The pointer handler that create installs only adds to a queue. nextPress
 * dispatches the shell's events and then takes from the front of that queue, so presses come out
 * in the order they arrived and none is lost between two calls.
 */
#include "tests/desktop/support/LayerClickCatcher.h"

#include <poll.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace quindle::testsupport {

namespace wl = platform::desktop::wayland;
using namespace std::chrono_literals;

std::unique_ptr<LayerClickCatcher> LayerClickCatcher::create(const TestDesktop& desktop, int x, int y, int width,
                                                             int height, std::string& why) {
  std::unique_ptr<LayerClickCatcher> catcher(new LayerClickCatcher());
  catcher->shell_ = wl::LayerShell::open(desktop.wayland, why);
  if (!catcher->shell_) return nullptr;
  catcher->x_ = x;
  catcher->y_ = y;
  catcher->surface_ = catcher->shell_->createSurface("quindle-test-click-catcher", wl::LayerShell::Layer::top);
  catcher->surface_->place(x, y, width, height);
  catcher->surface_->setInputRegion({{0, 0, width, height}});
  // The handler keeps a raw pointer to the catcher. Handing the unique_ptr to the caller does not
  // move the object, so the pointer stays good.
  LayerClickCatcher* self = catcher.get();
  catcher->surface_->onPointer = [self](const wl::SurfacePointer& event) {
    if (event.kind != wl::SurfacePointer::Kind::press) return;
    // Event positions are relative to the surface: with the surface at x 100, a press at 20.7 is
    // recorded as 120.
    self->presses_.emplace_back(self->x_ + static_cast<int>(std::floor(event.x)),
                                self->y_ + static_cast<int>(std::floor(event.y)));
  };
  // A grey that no window of the tests draws as its background.
  const std::vector<std::uint32_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height),
                                          0xff5a6b7cU);
  if (!catcher->surface_->present(reinterpret_cast<const std::uint8_t*>(pixels.data()), width * 4, why)) return nullptr;
  return catcher;
}

std::optional<std::pair<int, int>> LayerClickCatcher::nextPress(std::chrono::milliseconds timeout) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Dispatching comes before the deadline check, so even a zero timeout gets one look at the
    // queue.
    if (!shell_->dispatch()) return std::nullopt;
    if (!presses_.empty()) {
      const auto press = presses_.front();
      presses_.pop_front();
      return press;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left <= 0ms) return std::nullopt;
    pollfd p{shell_->fd(), POLLIN, 0};
    (void)::poll(&p, 1, static_cast<int>(std::min(left, 100ms).count()));
  }
}

}  // namespace quindle::testsupport
