// The areas of the main window by the number stored under "mainTab": 0 dictation, 1 file, 2 pages,
// 3 history, every other value settings. Each area has one maker here; an area whose window folder has not
// wired its maker yet shows a placeholder naming it. Main thread only.
#pragma once

#include <QWidget>

#include "app/windows/main/MainModels.h"

namespace quindle::app {

enum class MainArea { dictation = 0, file = 1, pages = 2, history = 3, settings = 4 };

// The area a stored "mainTab" value selects.
[[nodiscard]] MainArea mainAreaOf(int tab);

// Whether the area scrolls its own content (the settings' form, the pages' and the history's lists): it then
// takes the view's height, down to its least, so that the view never scrolls it with a second bar beside
// its own.
[[nodiscard]] bool scrollsItself(MainArea area);

// A new widget for the area, owned by the caller.
[[nodiscard]] QWidget* makeMainArea(MainArea area, const MainModels& models);

// Each area's maker (one function per area, wired in MainAreas.cpp).
[[nodiscard]] QWidget* makeDictationArea(const MainModels& models);
[[nodiscard]] QWidget* makeFileArea(const MainModels& models);
[[nodiscard]] QWidget* makePagesArea(const MainModels& models);
[[nodiscard]] QWidget* makeHistoryArea(const MainModels& models);
[[nodiscard]] QWidget* makeSettingsArea(const MainModels& models);

// The stand-in for an area that is not built yet: its title, centred.
[[nodiscard]] QWidget* makeAreaPlaceholder(const char* germanTitle);

}  // namespace quindle::app
