// What the settings views' tests share: the German interface, one offscreen Qt application, settings on a
// defaults file of the test's own, a PasteAccess whose answer the test sets, and services that record what
// was launched, logged and quit.
#pragma once

#include <QApplication>
#include <QEventLoop>
#include <QImage>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/base/NotificationBus.h"
#include "app/delivery/PasteAccess.h"
#include "app/model/Settings.h"
#include "app/windows/settings/SettingsServices.h"
#include "core/Constants.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "platform/foundation/json/Json.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/support/TempFolder.h"

namespace quindle::app::testing_settings {

// Gives `answer` and `command` as the test last set them, and counts in `asked` how often canPaste
// was called, so a test can also tell whether it was asked at all.
class FakePasteAccess final : public PasteAccess {
 public:
  bool answer = true;
  std::vector<std::string> command;
  int asked = 0;
  [[nodiscard]] bool canPaste() override {
    ++asked;
    return answer;
  }
  [[nodiscard]] std::vector<std::string> keyboardSettingsCommand() override { return command; }
};

struct Launched {
  std::string program;
  std::vector<std::string> arguments;
};

// Settings on a defaults file written before they are made (`json` is the file's text, empty: none).
struct SettingsHarness {
  // The Qt application comes first, since no widget can be made without one. The file is written
  // and closed before the store is made on it, so its text is complete by then.
  explicit SettingsHarness(const std::string& json = "") {
    testing_field::qtApp();
    if (!json.empty()) {
      std::FILE* f = std::fopen((folder / "defaults.json").c_str(), "w");
      std::fputs(json.c_str(), f);
      std::fclose(f);
    }
    defaults = std::make_unique<platform::defaults::SettingsStore>(folder / "defaults.json");
    settings = std::make_unique<Settings>(*defaults);
  }

  // Every call makes a new set of services over the same harness, so replacing a callback in one
  // set leaves the others alone. The callbacks hold `this`: the harness must stay in place and
  // outlive whatever uses them.
  [[nodiscard]] SettingsServices services() {
    return SettingsServices{
        .settings = *settings,
        .notifications = bus,
        .pasteAccess = access,
        .log = [this](std::string_view line) { logs.emplace_back(line); },
        .version = version,
        .openHistory = [this] { ++historyOpened; },
        .appLanguage = [this] { return appLanguage; },
        .setAppLanguage =
            [this](const std::optional<std::string>& code) {
              appLanguage = code;
              // Counts each call, even one that sets the same language again, so a count of 0
              // means the setter was never called.
              ++languageWrites;
            },
        .launch =
            [this](const std::string& program, const std::vector<std::string>& arguments) {
              // Records the command without running it and reports success; a test of a failed
              // start puts in its own callback.
              launched.push_back({program, arguments});
              return true;
            },
        .executable = "/opt/quindle/bin/quindle",
        .quit = [this] { ++quits; },
        .fnHasSystemAction = [] { return false; },
        .modelLanguages = [] { return core::Constants::whisperLanguages(); },
    };
  }

  // A key as the next start reads it.
  [[nodiscard]] std::optional<platform::json::Value> stored(std::string_view key) const {
    platform::defaults::SettingsStore fresh(folder / "defaults.json");
    return fresh.object(key);
  }

  // The file's bytes.
  [[nodiscard]] std::string fileText() const {
    // A file that cannot be opened gives the same empty text as an empty one.
    std::FILE* f = std::fopen((folder / "defaults.json").c_str(), "r");
    if (f == nullptr) return {};
    std::string text;
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) text.append(buffer, n);
    std::fclose(f);
    return text;
  }

  // Members are destroyed in reverse order, so the settings go before the store they were made on,
  // and the folder goes after both.
  testing::TempFolder folder{"settings_window_test"};
  std::unique_ptr<platform::defaults::SettingsStore> defaults;
  std::unique_ptr<Settings> settings;
  NotificationBus bus;
  FakePasteAccess access;
  std::optional<std::string> version = "1.2.3";
  std::vector<std::string> logs;
  // No value means the interface follows the system's language.
  std::optional<std::string> appLanguage;
  int languageWrites = 0;
  int historyOpened = 0;
  std::vector<Launched> launched;
  int quits = 0;
};

// Lets timers and posted events run for about `ms` milliseconds, then returns.
inline void runLoop(int ms) {
  QEventLoop loop;
  QTimer::singleShot(ms, &loop, &QEventLoop::quit);
  loop.exec();
}

// Draws the widget and its children without the window background, so whatever they leave
// unpainted stays transparent. The painter ends before the image is read, and the conversion
// undoes the premultiplied alpha, so half-transparent pixels give their own colour.
inline QImage grab(QWidget& w) {
  QImage image(w.size(), QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter p(&image);
  w.render(&p, QPoint(), QRegion(), QWidget::DrawChildren);
  p.end();
  return image.convertToFormat(QImage::Format_ARGB32);
}

}  // namespace quindle::app::testing_settings
