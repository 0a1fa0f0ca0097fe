// The general settings: colour theme, the floating field's shape, the interface and spoken languages, what
// happens after a dictation (with whether pasting can work here, asked again every 1.5 s, and how browser
// tabs and GNOME's windows become targets), pages and formats, the hold key, the guided tour and the
// shortcuts, as one grouped form. Every control writes straight into the settings, which store each change
// at once; a change made elsewhere shows at once.
// The settings window's first tab and, with its background hidden, the main window's settings area.
// Main thread only.
#pragma once

#include <QTimer>
#include <QWidget>

#include <vector>

#include "app/base/Subscription.h"
#include "app/windows/settings/SettingsServices.h"

class QLabel;
class QPushButton;

namespace quindle::app {

class FormPage;
class SegmentedPicker;
class ThemeGrid;
class ToggleRow;
class LanguagesSection;
class AppLanguageSection;

class GeneralTab final : public QWidget {
 public:
  static constexpr int kTrustRefreshMs = 1500;

  GeneralTab(const SettingsServices& services, bool backgroundVisible, QWidget* parent = nullptr);

  struct Controls {
    ThemeGrid* themes = nullptr;
    SegmentedPicker* shape = nullptr;
    ToggleRow* minimized = nullptr;
    AppLanguageSection* appLanguage = nullptr;
    LanguagesSection* languages = nullptr;
    ToggleRow* autoPaste = nullptr;
    ToggleRow* pressEnter = nullptr;
    ToggleRow* keepTarget = nullptr;
    ToggleRow* onlyClaudeCode = nullptr;
    QLabel* browserTabsHelp = nullptr;     // how a browser offers its tabs as targets
    QLabel* shellExtensionHelp = nullptr;  // how GNOME lets windows be listed and brought back
    QWidget* permission = nullptr;         // shown while pasting is on
    QWidget* permissionGranted = nullptr;  // one of these two inside it
    QWidget* permissionMissing = nullptr;
    QPushButton* keyboardSettings = nullptr;
    QPushButton* tips = nullptr;
    ToggleRow* saveHTML = nullptr;
    ToggleRow* markdown = nullptr;
    ToggleRow* pdf = nullptr;
    QWidget* hotKeyCap = nullptr;
    SegmentedPicker* holdKey = nullptr;
    QWidget* fnHint = nullptr;
    QLabel* keysLine = nullptr;  // the hold key and the hot key that work on this desktop now
    QPushButton* tour = nullptr;
    FormPage* page = nullptr;
  };
  [[nodiscard]] const Controls& controls() const { return c_; }
  [[nodiscard]] bool trusted() const { return trusted_; }
  [[nodiscard]] const QTimer& trustTimer() const { return timer_; }

  // Asks PasteAccess again and shows its answer.
  void refreshTrust();

 private:
  void build();
  void refresh();
  void recolor();

  SettingsServices services_;
  bool backgroundVisible_;
  Controls c_;
  bool trusted_ = false;
  QTimer timer_;
  std::vector<Subscription> observations_;
};

}  // namespace quindle::app
