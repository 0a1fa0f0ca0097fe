#include "app/windows/main/MainAreas.h"

#include "app/model/AppState.h"
#include "app/pages/QtPageDesktop.h"
#include "app/theme/Theme.h"
#include "app/windows/dictation/DictationArea.h"
#include "app/windows/file/FileArea.h"
#include "app/windows/history/HistoryArea.h"
#include "app/windows/main/ThemedLabel.h"
#include "app/windows/pages/PagesArea.h"
#include "app/windows/settings/SettingsView.h"

namespace quindle::app {

MainArea mainAreaOf(int tab) {
  switch (tab) {
    case 0:
      return MainArea::dictation;
    case 1:
      return MainArea::file;
    case 2:
      return MainArea::pages;
    case 3:
      return MainArea::history;
    default:
      return MainArea::settings;
  }
}

bool scrollsItself(MainArea area) {
  return area == MainArea::settings || area == MainArea::pages || area == MainArea::history;
}

QWidget* makeMainArea(MainArea area, const MainModels& models) {
  switch (area) {
    case MainArea::dictation:
      return makeDictationArea(models);
    case MainArea::file:
      return makeFileArea(models);
    case MainArea::pages:
      return makePagesArea(models);
    case MainArea::history:
      return makeHistoryArea(models);
    case MainArea::settings:
      break;
  }
  return makeSettingsArea(models);
}

QWidget* makeDictationArea(const MainModels& models) { return new DictationArea(models); }

QWidget* makeFileArea(const MainModels& models) {
  if (models.job == nullptr) return makeAreaPlaceholder("Datei umwandeln");
  return new FileArea(*models.job, FileAreaServices{.openPage = models.openFile, .log = models.log});
}

QWidget* makePagesArea(const MainModels& models) {
  static QtPageDesktop desktop;
  return new PagesArea(models.state.scheduler(), desktop, models.notifications);
}

QWidget* makeHistoryArea(const MainModels& models) {
  AppState& state = models.state;
  return new HistoryArea(HistoryArea::Services{state.history(), state.clipboard(), state.scheduler(),
                                               [&state](const History::Uuid& id) { state.convertKept(id); }});
}

QWidget* makeSettingsArea(const MainModels& models) {
  if (models.settingsServices == nullptr) return makeAreaPlaceholder("Einstellungen");
  return new SettingsArea(*models.settingsServices);
}

QWidget* makeAreaPlaceholder(const char* germanTitle) {
  auto* label = new ThemedLabel(ThemedLabel::Style{.size = 13, .color = Theme::muted(), .centred = true});
  label->setText(uiText(germanTitle));
  label->setObjectName("areaPlaceholder");
  label->setMinimumHeight(120);
  return label;
}

}  // namespace quindle::app
