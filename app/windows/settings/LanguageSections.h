// The two language sections of the general settings. LanguagesSection ("Meine Sprachen"): the main
// language among the spoken ones, a row per spoken language with "Hauptsprache" or "Entfernen", and the
// menu that adds one; it follows the settings as they change. AppLanguageSection: the interface language,
// which takes effect at the next start, with the offer to restart now. Main thread only.
#pragma once

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

#include "app/base/Subscription.h"
#include "app/windows/settings/SettingsServices.h"

class QLabel;
class QMenu;
class QPushButton;
class QVBoxLayout;

namespace quindle::app {

class ChoicePicker;
class FormSection;

class LanguagesSection final : public QWidget {
 public:
  explicit LanguagesSection(const SettingsServices& services, QWidget* parent = nullptr);

  [[nodiscard]] ChoicePicker* mainPicker() const { return mainPicker_; }
  // The language rows' containers, in list order; each holds its name and either the note or the button.
  [[nodiscard]] const std::vector<QWidget*>& rows() const { return rows_; }
  [[nodiscard]] QMenu* addMenu() const { return addMenu_; }
  [[nodiscard]] QPushButton* addButton() const { return addButton_; }

 private:
  void rebuild();

  SettingsServices services_;
  ChoicePicker* mainPicker_;
  QWidget* rowBox_;
  QVBoxLayout* rowLayout_;
  std::vector<QWidget*> rows_;
  QPushButton* addButton_;
  QMenu* addMenu_;
  Subscription spokenObservation_;
  Subscription mainObservation_;
};

class AppLanguageSection final : public QWidget {
 public:
  explicit AppLanguageSection(const SettingsServices& services, QWidget* parent = nullptr);

  [[nodiscard]] ChoicePicker* picker() const { return picker_; }
  // The row with the restart note and "Jetzt neu starten"; shown once the choice changed.
  [[nodiscard]] QWidget* restartRow() const { return restartRow_; }
  [[nodiscard]] QPushButton* restartButton() const { return restartButton_; }
  [[nodiscard]] const std::string& choice() const { return choice_; }

  // The picker's value: "system" or an interface-language code.
  void choose(const std::string& value);

 private:
  SettingsServices services_;
  ChoicePicker* picker_;
  QWidget* restartRow_;
  QPushButton* restartButton_;
  std::string choice_;
  bool changed_ = false;
};

}  // namespace quindle::app
