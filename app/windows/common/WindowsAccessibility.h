// How the windows, the field and the picker are heard by assistive technology: one family of looks per
// folder of widgets (…Accessible.cpp beside them, see app/theme/AccessibleParts.h), all installed at once
// when the application starts. Main thread only.
#pragma once

class QAccessibleInterface;
class QObject;

namespace quindle::app {

// The property that makes a button of the settings window's tab bar heard as a page tab; set it first.
inline constexpr char kSettingsTabProperty[] = "quindleSettingsTab";

// Installs every family below, the shared controls', the field's and the picker's; once per process, before
// the first window is made.
void installWindowsAccessibility();

// The families: an interface for a widget of the folder, or nullptr.
QAccessibleInterface* commonAccessible(QObject* object);
QAccessibleInterface* mainAccessible(QObject* object);
QAccessibleInterface* dictationAccessible(QObject* object);
QAccessibleInterface* fileAccessible(QObject* object);
QAccessibleInterface* historyAccessible(QObject* object);
QAccessibleInterface* pagesAccessible(QObject* object);
QAccessibleInterface* settingsAccessible(QObject* object);
QAccessibleInterface* tourAccessible(QObject* object);

}  // namespace quindle::app
