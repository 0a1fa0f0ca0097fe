/*
 * Fills in the table of functions through which the picker's controller reaches Qt and X11. Panel,
 * pointer, screens and log are plain forwards; click watching opens its own X connection each time
 * it is asked for. From then on the scheduler reports the connection's descriptor readable, and
 * each click read is flipped to the picker's coordinates and handed to the handler.
 */
#include "app/picker/PickerDesktop.h"

#include <QGuiApplication>
#include <QScreen>

#include <memory>
#include <utility>

#include "app/base/Log.h"
#include "app/field/qt/QtFieldPanel.h"
#include "app/picker/QtPickerPanel.h"
#include "platform/desktop/x11/RawClicks.h"

namespace quindle::app {
namespace {

namespace x11 = platform::desktop::x11;

class RawClickWatch final : public PickerClickWatch {
 public:
  RawClickWatch(Scheduler& scheduler, std::unique_ptr<x11::RawClicks> clicks, std::function<void(Point)> handler)
      : scheduler_(scheduler), clicks_(std::move(clicks)), handler_(std::move(handler)) {
    watch_ = scheduler_.watchReadable(clicks_->fd(), [this] { deliver(); });
  }
  ~RawClickWatch() override {
    // Cancelled in the body, while clicks_ still exists: members are destroyed only afterwards,
    // and the callback holds a bare this.
    scheduler_.cancel(watch_);
    *alive_ = false;
  }
  RawClickWatch(const RawClickWatch&) = delete;
  RawClickWatch& operator=(const RawClickWatch&) = delete;

 private:
  void deliver() {
    const auto points = clicks_->read();
    // The handler may close the picker, which destroys this watch: it runs on copies.
    const auto alive = alive_;
    const auto handler = handler_;
    const QScreen* primary = QGuiApplication::primaryScreen();
    const double height = primary != nullptr ? primary->geometry().height() : 0;
    for (const auto& p : points) {
      // Tested before each point: if the first of three clicks closes the picker, the other two
      // are dropped. From the loop on, only locals are used, since this may be gone.
      if (!*alive) return;
      handler(flipPoint({static_cast<double>(p.x), static_cast<double>(p.y)}, height));
    }
  }

  Scheduler& scheduler_;
  std::unique_ptr<x11::RawClicks> clicks_;
  std::function<void(Point)> handler_;
  Scheduler::TaskId watch_ = 0;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

TargetList::Desktop qtPickerDesktop(Scheduler& scheduler, std::string display, std::function<void()> keysChanged) {
  TargetList::Desktop desktop;
  desktop.makePanel = qtPickerPanelMaker(scheduler);
  desktop.pointer = qtFieldPointer;
  desktop.screens = qtFieldScreens;
  desktop.log = [](std::string_view line) { Log::app(line); };
  desktop.keysChanged = std::move(keysChanged);
  // The scheduler is held by reference, so it must outlive the returned desktop and every watch
  // made from it.
  desktop.watchClicks = [&scheduler, display = std::move(display)](
                            std::function<void(Point)> handler) -> std::unique_ptr<PickerClickWatch> {
    std::string why;
    auto connection = x11::X11Connection::open(display, why);
    if (connection == nullptr) return nullptr;
    auto clicks = x11::RawClicks::open(std::move(connection), why);
    if (clicks == nullptr) return nullptr;
    return std::make_unique<RawClickWatch>(scheduler, std::move(clicks), std::move(handler));
  };
  return desktop;
}

}  // namespace quindle::app
