// What the main window's tests and the dictation area's tests stand on: a QApplication on the offscreen
// platform, an AppState on scripted recorder, transcriber and clipboard, a file-job model, settings on a
// defaults file of the test's own, and the window's models with the opened files and log lines kept.
#pragma once

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QWidget>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/base/NotificationBus.h"
#include "app/base/VirtualScheduler.h"
#include "app/files/FileJobModel.h"
#include "app/model/AppState.h"
#include "app/model/History.h"
#include "app/model/Settings.h"
#include "app/model/WaitEstimate.h"
#include "app/windows/main/MainModels.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "tests/app/DictationFakes.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace quindle::app::testing_windows {

inline QApplication& qtApp() {
  (void)testing_field::kGermanInterface;
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  static int argc = 1;
  static char name[] = "windows_test";
  static char* argv[] = {name, nullptr};
  // Never destroyed: the web engine the application library links tears down badly at exit.
  static QApplication* app = new QApplication(argc, argv);
  return *app;
}

// The widget's picture as it paints itself, children included.
inline QImage picture(QWidget& widget) {
  QImage image(widget.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  widget.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
  p.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

struct MainFixture {
  MainFixture() { qtApp(); }

  testing::TempFolder folder{"main_window_test"};
  testing::ScopedEnvironment env{{"TARNWICK_HISTORY_ROOT", (folder / "root").string()},
                                 {"XDG_CONFIG_HOME", (folder / "config").string()}};
  VirtualScheduler scheduler;
  fakes::Recorder recorder;
  fakes::Transcriber transcriber;
  fakes::Clipboard clipboard;
  fakes::WaitRates rates;
  WaitEstimate wait{rates, [](std::string_view) {}};
  History history{[](std::string_view) {}};
  NotificationBus bus;
  platform::defaults::SettingsStore defaults{folder / "defaults.json"};
  Settings settings{defaults};
  std::vector<std::string> logs;
  std::vector<std::filesystem::path> opened;
  bool claudeInstalled = true;
  std::vector<ClaudeSessions::Session> sessions;
  AppState state{AppState::Services{
      .scheduler = scheduler,
      .transcriber = transcriber,
      .recorder = recorder,
      .clipboard = clipboard,
      .history = history,
      .waitEstimate = wait,
      .notifications = bus,
      .log = [this](std::string_view line) { logs.emplace_back(line); },
      .ensureAccess = [](std::function<void(bool)> done) { done(true); },
      .saveDictationHTML = [this] { return settings.saveDictationHTML.get(); },
      .pageFolder = [this] { return folder / "pages"; },
      .newStream = {},
      .keptFolder = {},
  }};
  FileJobModel job{FileJobModel::Services{
      .scheduler = scheduler,
      .runner = {},
      .history = history,
      .notifications = bus,
      .log = [](std::string_view) {},
      .exportMarkdown = [] { return false; },
      .exportPDF = [] { return false; },
      .savePDF = {},
      .pageFolder = [this] { return folder / "pages"; },
      .newMeeting = {},
      .meetingsFolder = [this] { return folder / "meetings"; },
      .now = {},
  }};
  MainModels models{
      .state = state,
      .job = &job,
      .settings = settings,
      .defaults = defaults,
      .notifications = bus,
      .log = [this](std::string_view line) { logs.emplace_back(line); },
      .openFile = [this](const std::filesystem::path& file) { opened.push_back(file); },
      .claudeInstalled = [this] { return claudeInstalled; },
      .claudeSessions = [this] { return sessions; },
  };
};

}  // namespace quindle::app::testing_windows
