// The dictation controller on a scripted model with the real desktop behind its delivery ports (the paste
// at the cursor, Qt's clipboard), its clock run in real time beside Qt's events, and the fixture
// application to paste into.
#pragma once

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/controller/DictationController.h"
#include "app/delivery/DesktopPaste.h"
#include "app/delivery/QtClipboard.h"
#include "tests/app/ControllerFakes.h"
#include "tests/app/DesktopClipboard.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::app {

class PasteOnDesktop : public fakes::Controller {
 public:
  // The controller with the desktop's paste behind its ports; false when the desktop cannot paste.
  bool launchOnDesktop(const testsupport::TestDesktop& desktop) {
    testsupport::desktopApp(desktop);
    std::string why;
    paste = DesktopPaste::open(desktop.display, desktop.bus, why,
                               [this](std::string_view line) { desktopLogs.emplace_back(line); });
    if (!paste) {
      ADD_FAILURE() << "the desktop cannot paste: " << why;
      return false;
    }
    DictationControllerPorts p = ports();
    p.delivery = DeliveryPorts{};
    p.delivery.setPasteboard = [this](const std::string& text) { clipboard.setText(text); };
    paste->fill(p.delivery);
    delegate = std::make_unique<DictationController>(std::move(p));
    delegate->applicationDidFinishLaunching();
    logs.clear();
    return true;
  }

  // A dictation recorded and converted; its text on the clipboard, as the model puts it there.
  void finish(const std::string& text) {
    model->setPhase(AppStatePhase::recording());
    model->setPhase(AppStatePhase::transcribing());
    f().countdownEnd.reset();
    clipboard.setText(text);
    model->setPhase(AppStatePhase::result(text));
  }

  // Runs the controller's clock and Qt's events in real time until `done` or the limit.
  bool runUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    auto last = std::chrono::steady_clock::now();
    const auto end = last + limit;
    for (;;) {
      const auto now = std::chrono::steady_clock::now();
      scheduler.advance(now - last);
      last = now;
      if (done()) return true;
      if (now >= end) return false;
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
  }
  void runFor(std::chrono::milliseconds span) {
    (void)runUntil([] { return false; }, span);
  }

  [[nodiscard]] std::optional<std::string> lastStatus() const {
    if (model->statuses.empty()) return std::nullopt;
    return model->statuses.back().second;
  }

  std::unique_ptr<DesktopPaste> paste;
  QtClipboard clipboard{[](std::string_view) {}};
  std::vector<std::string> desktopLogs;
};

// The fixture application, active, with the focus in `focus` ("line", "button" or "area"); nullptr when it
// did not become active.
inline std::unique_ptr<testsupport::FixtureProcess> focusedFixture(const testsupport::TestDesktop& desktop,
                                                                   const std::string& focus) {
  testsupport::FixtureProcess::Options options{"Fixture", "quindle-fixture"};
  options.focus = focus;
  auto app = testsupport::FixtureProcess::start(desktop, options);
  if (app && !app->activate()) return nullptr;
  return app;
}

}  // namespace quindle::app
