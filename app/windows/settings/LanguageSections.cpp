/*
 * Shows the spoken languages with the main one among them, and the language of the interface. In
 * LanguagesSection a click only writes to the settings; their observers then call rebuild(), which
 * makes the picker's options, the rows and the menu anew from the stored values.
 * AppLanguageSection has no observers: it reads the stored choice once, remembers it in choice_,
 * and hands a different pick to the services before revealing the row whose button restarts the
 * application.
 */
#include "app/windows/settings/LanguageSections.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

#include "app/model/Settings.h"
#include "app/windows/settings/AppRelaunch.h"
#include "app/windows/settings/LanguageChoices.h"
#include "app/windows/settings/SettingsForm.h"
#include "core/L10n.h"

namespace quindle::app {
namespace {

QString languagesText(const core::LS& text) { return QString::fromStdString(core::T(text)); }

QString nameOf(const SettingsServices& services, const std::string& code) {
  return QString::fromStdString(LanguageChoices::displayName(code, core::L10n::current(), services.modelLanguages()));
}

}  // namespace

// ---- LanguagesSection ----

LanguagesSection::LanguagesSection(const SettingsServices& services, QWidget* parent)
    : QWidget(parent),
      services_(services),
      mainPicker_(new ChoicePicker(languagesText("Hauptsprache"))),
      rowBox_(new QWidget),
      rowLayout_(new QVBoxLayout(rowBox_)),
      addButton_(new QPushButton(languagesText("Sprache hinzufügen …"))),
      addMenu_(new QMenu(addButton_)) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  auto* section = new FormSection(
      languagesText("Meine Sprachen"),
      languagesText(
          "Wähle die Sprachen, die du sprichst. Quindle erkennt die Sprache jedes Diktats selbst, rät aber nur "
          "zwischen diesen Sprachen. Das ist wichtig, weil kurze oder leise Stücke sonst leicht für eine fremde "
          "Sprache gehalten werden, etwa Deutsch für Holländisch. Ist sich die App unsicher, schreibt sie in "
          "deiner Hauptsprache."),
      true, this);
  box->addWidget(section);
  section->addRow(mainPicker_);
  rowLayout_->setContentsMargins(0, 0, 0, 0);
  rowLayout_->setSpacing(6);
  section->addRow(rowBox_);
  // The button keeps this one menu for good; rebuild() empties and refills it instead of replacing
  // it.
  addButton_->setMenu(addMenu_);
  addButton_->setFlat(true);
  auto* addRow = new QWidget;
  auto* addLayout = new QHBoxLayout(addRow);
  addLayout->setContentsMargins(0, 0, 0, 0);
  addLayout->addWidget(addButton_);
  addLayout->addStretch(1);
  section->addRow(addRow);

  Settings& settings = services_.settings;
  mainPicker_->onChoose = [&settings](const std::string& code) { settings.mainLanguage.set(code); };
  spokenObservation_ = settings.spokenLanguages.observe([this](const auto&) { rebuild(); });
  mainObservation_ = settings.mainLanguage.observe([this](const auto&) { rebuild(); });
  // Fills the section for the first time; later changes, including those made elsewhere, arrive
  // through the two observers.
  rebuild();
}

void LanguagesSection::rebuild() {
  Settings& settings = services_.settings;
  const std::vector<std::string> spoken = settings.spokenLanguages.get();
  const std::string main = settings.mainLanguage.get();

  std::vector<std::pair<std::string, QString>> options;
  // Only spoken languages are offered as the main one, so a language has to be added before it can
  // be chosen here.
  for (const std::string& code : spoken) options.emplace_back(code, nameOf(services_, code));
  mainPicker_->setOptions(options, main);

  // deleteLater() and not delete: the click on a row's remove button changes the setting, which
  // runs this function while that button is still sending its signal. The old rows have to survive
  // until control is back in the event loop.
  for (QWidget* row : rows_) row->deleteLater();
  rows_.clear();
  for (const std::string& code : spoken) {
    auto* row = new QWidget(rowBox_);
    row->setObjectName(QString::fromStdString(code));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(plainText(nameOf(services_, code)), 1);
    // The main language gets a label in place of the remove button, so it cannot be taken out
    // while it is the main one. With "de" and "en" spoken and "en" as main, only "de" can be
    // removed.
    if (code == main) {
      line->addWidget(mutedText(languagesText("Hauptsprache"), true), 0, Qt::AlignRight | Qt::AlignVCenter);
    } else {
      auto* remove = new QPushButton(languagesText("Entfernen"));
      remove->setFlat(true);
      // code is captured by value because the loop variable is gone by the time of the click. The
      // list is read again then, so changes made since the row was built are kept.
      QObject::connect(remove, &QPushButton::clicked, row, [&settings, code] {
        std::vector<std::string> list = settings.spokenLanguages.get();
        std::erase(list, code);
        settings.spokenLanguages.set(std::move(list));
      });
      line->addWidget(remove, 0, Qt::AlignRight | Qt::AlignVCenter);
    }
    rowLayout_->addWidget(row);
    rows_.push_back(row);
  }

  addMenu_->clear();
  for (const std::string& code : LanguageChoices::addable(services_.modelLanguages(), spoken, core::L10n::current())) {
    QAction* item = addMenu_->addAction(nameOf(services_, code));
    item->setData(QString::fromStdString(code));
    QObject::connect(item, &QAction::triggered, this, [&settings, code] {
      std::vector<std::string> list = settings.spokenLanguages.get();
      // A new language goes to the end of the stored list, and the rows follow that order; only
      // the menu is sorted by name.
      list.push_back(code);
      settings.spokenLanguages.set(std::move(list));
    });
  }
}

// ---- AppLanguageSection ----

AppLanguageSection::AppLanguageSection(const SettingsServices& services, QWidget* parent)
    : QWidget(parent),
      services_(services),
      picker_(new ChoicePicker(languagesText("Sprache der App"))),
      restartRow_(new QWidget),
      restartButton_(new QPushButton(languagesText("Jetzt neu starten"))) {
  auto* box = new QVBoxLayout(this);
  box->setContentsMargins(0, 0, 0, 0);
  auto* section = new FormSection(QString(), QString(), true, this);
  box->addWidget(section);
  section->addRow(picker_);

  auto* line = new QHBoxLayout(restartRow_);
  line->setContentsMargins(0, 0, 0, 0);
  line->addWidget(mutedText(languagesText("Gilt nach einem Neustart von Quindle."), true), 1);
  line->addWidget(restartButton_, 0, Qt::AlignRight | Qt::AlignVCenter);
  section->addRow(restartRow_);
  restartRow_->setVisible(false);
  QObject::connect(restartButton_, &QPushButton::clicked, this, [this] { AppRelaunch::now(services_); });

  const std::optional<std::string> stored = services_.appLanguage ? services_.appLanguage() : std::nullopt;
  // "system" is a marker used only between the picker and this class. It stands for no stored
  // language, which is also assumed when the callback is unset.
  choice_ = stored ? *stored : "system";
  // "Wie das System" follows the desktop's language settings.
  std::vector<std::pair<std::string, QString>> options = {{"system", languagesText("Wie das System")}};
  for (const core::L10n::Language& language : core::L10n::languages()) {
    options.emplace_back(language.code, QString::fromStdString(language.name));
  }
  picker_->setOptions(options, choice_);
  picker_->onChoose = [this](const std::string& value) { choose(value); };
}

void AppLanguageSection::choose(const std::string& value) {
  // Compares with the last pick, not with the language the application is running in: choosing the
  // same entry again neither stores anything nor reveals the restart row.
  if (value == choice_) return;
  choice_ = value;
  if (services_.setAppLanguage) {
    // The marker is turned back into an absent value here, so "system" is never handed on as a
    // language code; a pick such as "de" passes unchanged.
    services_.setAppLanguage(value == "system" ? std::nullopt : std::optional<std::string>(value));
  }
  changed_ = true;
  restartRow_->setVisible(true);
}

}  // namespace quindle::app
