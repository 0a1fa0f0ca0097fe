/*
 * Runs the window test as one sequence on the calling thread. windowTest builds a single
 * SelfTestObjects, takes the main window through the staged steps on its models, then opens the
 * settings window on the same set and goes on to the field, hold key and target list tests. Their
 * findings go out as printed or logged lines and do not change the exit status. runLoop does the
 * waiting by running an event loop, since a plain sleep would hold up timers and repainting.
 */
#include <QEventLoop>
#include <QTimer>

#include <cmath>
#include <iostream>

#include "app/base/Log.h"
#include "app/base/NotificationBus.h"
#include "app/field/FieldSelfTest.h"
#include "app/keys/PushToTalk.h"
#include "app/picker/PickerSelfTest.h"
#include "app/selftest/SelfTestObjects.h"
#include "app/selftest/SelfTests.h"
#include "app/selftest/StagedStates.h"
#include "app/selftest/TipRules.h"
#include "app/windows/main/MainView.h"
#include "app/windows/main/MainWindow.h"
#include "app/windows/settings/SettingsWindow.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "platform/foundation/json/Json.h"

namespace quindle::app::SelfTests {

void runLoop(double seconds) {
  QEventLoop loop;
  // Rounds to whole milliseconds, so 0.25 s becomes 250. The timer has to be set before exec,
  // which blocks until quit is called.
  QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000)), &loop, &QEventLoop::quit);
  loop.exec();
}

int windowTest(Settings& settings, platform::defaults::SettingsStore& defaults, Scheduler& scheduler,
               const std::filesystem::path& countdownFolder, const Print& print) {
  // Declared before both windows and therefore destroyed after them, because they use its models.
  SelfTestObjects objects(scheduler);
  print(std::string("[windowtest] test transcript ") + (sampleTranscript() ? "ok" : "FEHLT"));

  MainWindow window(objects.mainModels(), {});
  const auto showTab = [&defaults, &window](int tab) {
    (void)defaults.set("mainTab", platform::json::Value(tab));
    // The view reads the stored tab, so the value is set first. Without a view only the setting
    // changes.
    if (window.view() != nullptr) window.view()->followMainTab();
  };
  window.windowTest(windowTestSteps(objects.state(), objects.job(), NotificationBus::standard(), showTab));
  print(tipRulesLine(checkTipRules()));

  SettingsWindow settingsWindow(objects.settingsServices());
  settingsWindow.windowTest(std::cout);

  const FieldSelfTest::Context context{settings, defaults, print, [](std::string_view line) { Log::app(line); }};
  FieldSelfTest::clickTest(context);
  (void)PushToTalk::logicTest(
      scheduler, settings, [](Scheduler::Duration wait) { runLoop(std::chrono::duration<double>(wait).count()); },
      [](std::string_view line) { Log::app(line); });
  (void)PickerSelfTest::keyTest(scheduler, print);
  if (!countdownFolder.empty()) {
    std::error_code error;
    // With an error_code a failed creation does not throw, so the run carries on.
    std::filesystem::create_directories(countdownFolder, error);
    FieldSelfTest::countdownTest(context, countdownFolder);
  }
  print("[windowtest] all ok");
  return 0;
}

}  // namespace quindle::app::SelfTests
