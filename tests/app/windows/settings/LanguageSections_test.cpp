// The language sections as a user works them, offscreen: the main language cannot be removed, adding
// appends, choosing a main language does not reorder, the addable list sorted as ICU sorts the names in
// the interface language, and the interface-language picker with its restart offer and the restart itself.
#include "app/windows/settings/LanguageSections.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <algorithm>

#include "app/windows/settings/AppRelaunch.h"
#include "app/windows/settings/LanguageChoices.h"
#include "app/windows/settings/SettingsForm.h"
#include "core/L10n.h"
#include "tests/app/windows/settings/SettingsFixture.h"

namespace quindle::app {
namespace {

using testing_settings::SettingsHarness;
using Strings = std::vector<std::string>;

// Looks through all the row's descendants, not just its direct children, and knows the button by
// its German label alone, so it holds only while the interface is German. A hidden button would
// count too.
bool hasRemoveButton(QWidget* row) {
  for (QPushButton* b : row->findChildren<QPushButton*>()) {
    if (b->text() == QStringLiteral("Entfernen")) return true;
  }
  return false;
}

// Finds the button as hasRemoveButton does but hands it back for clicking. The row keeps
// ownership, and a row without one gives null, so call it only on a row known to have the button.
QPushButton* removeButton(QWidget* row) {
  for (QPushButton* b : row->findChildren<QPushButton*>()) {
    if (b->text() == QStringLiteral("Entfernen")) return b;
  }
  return nullptr;
}

// The codes keep the order of the menu's actions, so a position in the result is also the action's
// position in the menu. The adding test relies on this to trigger the right one.
Strings menuCodes(QMenu* menu) {
  Strings codes;
  for (QAction* a : menu->actions()) codes.push_back(a->data().toString().toStdString());
  return codes;
}

// The section is built from the services, and members are made in the order they are declared, so
// `services` has to stay above `section`. The harness must outlive both, because the services'
// callbacks point into it.
struct Languages {
  explicit Languages(SettingsHarness& h) : services(h.services()), section(services) {}
  SettingsServices services;
  LanguagesSection section;
};

TEST(LanguagesSection, TheMainLanguageHasNoRemoveButton) {
  SettingsHarness h(R"({"mainLanguage":"de","spokenLanguages":["de","en","fr"]})");
  Languages l(h);
  ASSERT_EQ(l.section.rows().size(), 3U);
  EXPECT_FALSE(hasRemoveButton(l.section.rows()[0]));
  EXPECT_TRUE(hasRemoveButton(l.section.rows()[1]));
  EXPECT_TRUE(hasRemoveButton(l.section.rows()[2]));

  // Removes "en", the middle row, which leaves "de" and "fr" in their old order.
  removeButton(l.section.rows()[1])->click();
  EXPECT_EQ(h.settings->spokenLanguages.get(), (Strings{"de", "fr"}));
  // The store is opened afresh from the file here, so this shows that the removal reached the disk
  // and not just the settings in memory.
  EXPECT_EQ(h.stored("spokenLanguages"), platform::json::Value(Strings{"de", "fr"}));
}

TEST(LanguagesSection, AddingAppendsAndLeavesTheMenu) {
  SettingsHarness h(R"({"mainLanguage":"de","spokenLanguages":["de","en"]})");
  std::vector<Strings> told;
  h.settings->onLanguagesChanged = [&told](const Strings& spoken, const std::string&) { told.push_back(spoken); };
  Languages l(h);
  Strings offered = menuCodes(l.section.addMenu());
  // Two fewer than the model knows, because "de" and "en" are already spoken.
  EXPECT_EQ(offered.size(), core::Constants::whisperLanguages().size() - 2);
  const auto it = std::find(offered.begin(), offered.end(), "ja");
  ASSERT_NE(it, offered.end());
  // The position found among the codes picks the action, as both lists run in the same order.
  l.section.addMenu()->actions()[static_cast<int>(it - offered.begin())]->trigger();

  EXPECT_EQ(h.settings->spokenLanguages.get(), (Strings{"de", "en", "ja"}));
  // One addition must be told exactly once, with the complete new list rather than the added code.
  ASSERT_EQ(told.size(), 1U);
  EXPECT_EQ(told[0], (Strings{"de", "en", "ja"}));
  ASSERT_EQ(l.section.rows().size(), 3U);
  EXPECT_EQ(l.section.rows()[2]->objectName(), QStringLiteral("ja"));
  // Read again from the section, since the codes held so far are a copy from before the addition.
  offered = menuCodes(l.section.addMenu());
  EXPECT_EQ(std::count(offered.begin(), offered.end(), "ja"), 0);
  EXPECT_EQ(l.section.mainPicker()->popUp()->count(), 3);
}

TEST(LanguagesSection, ChoosingTheMainLanguageDoesNotReorder) {
  SettingsHarness h(R"({"mainLanguage":"de","spokenLanguages":["de","en","fr"]})");
  Languages l(h);
  QComboBox* picker = l.section.mainPicker()->popUp();
  ASSERT_EQ(picker->count(), 3);
  EXPECT_EQ(picker->currentIndex(), 0);
  // The choice goes in through the picker's onChoose, without a click on the combo box.
  l.section.mainPicker()->onChoose("fr");
  EXPECT_EQ(h.settings->mainLanguage.get(), "fr");
  EXPECT_EQ(h.settings->spokenLanguages.get(), (Strings{"de", "en", "fr"}));
  // The row without a button follows the main language: "de" in row 0 gains one and "fr" in row 2
  // loses its own, while the rows stay where they are.
  EXPECT_TRUE(hasRemoveButton(l.section.rows()[0]));
  EXPECT_FALSE(hasRemoveButton(l.section.rows()[2]));
  EXPECT_EQ(l.section.mainPicker()->popUp()->currentIndex(), 2);
}

TEST(LanguagesSection, EveryLanguageSpokenLeavesAnEmptyMenu) {
  SettingsHarness h;
  h.settings->spokenLanguages.set(core::Constants::whisperLanguages());
  Languages l(h);
  EXPECT_TRUE(l.section.addMenu()->actions().isEmpty());
  // The section is never shown here, so isVisible would be false in any case; isVisibleTo asks
  // whether the button would show if the section did.
  EXPECT_TRUE(l.section.addButton()->isVisibleTo(&l.section));
}

TEST(LanguageChoices, TheAddableOrderIsTheInterfaceLanguagesOwn) {
  const Strings& model = core::Constants::whisperLanguages();
  const Strings german = LanguageChoices::addable(model, {"de"}, "de");
  const Strings english = LanguageChoices::addable(model, {"de"}, "en");
  ASSERT_EQ(german.size(), model.size() - 1);
  EXPECT_NE(german, english);
  const auto before = [](const Strings& list, const std::string& a, const std::string& b) {
    // A code that is not in the list counts as standing behind all that are, because find then
    // gives the end.
    return std::find(list.begin(), list.end(), a) < std::find(list.begin(), list.end(), b);
  };
  // Spanish before Swedish in English; Schwedisch before Spanisch in German.
  EXPECT_TRUE(before(english, "es", "sv"));
  EXPECT_TRUE(before(german, "sv", "es"));
  // Collation, not byte order: Färöisch goes before Finnisch in German (ä sorts with a), where its bytes
  // would put it behind.
  EXPECT_EQ(LanguageChoices::displayName("fo", "de", model), "Färöisch");
  EXPECT_TRUE(before(german, "fo", "fi"));
  EXPECT_EQ(LanguageChoices::displayName("sv", "de", model), "Schwedisch");
  EXPECT_EQ(LanguageChoices::displayName("sv", "en", model), "Swedish");
  // A code without a known name is shown as the code itself.
  EXPECT_EQ(LanguageChoices::displayName("xx", "de", model), "xx");
}

TEST(AppLanguageSection, TheRestartOfferFollowsAChangeOnly) {
  SettingsHarness h;
  SettingsServices services = h.services();
  AppLanguageSection section(services);
  QComboBox* picker = section.picker()->popUp();
  // The system's entry and eight languages make nine, so language i stands at entry i + 1.
  ASSERT_EQ(picker->count(), 9);
  EXPECT_EQ(picker->itemData(0).toString(), QStringLiteral("system"));
  EXPECT_EQ(picker->itemText(0), QStringLiteral("Wie das System"));
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(picker->itemText(i + 1).toStdString(), core::L10n::languages()[static_cast<std::size_t>(i)].name);
  }
  EXPECT_EQ(picker->currentIndex(), 0);

  // The system is already the choice, so choosing it again must neither write nor offer a restart.
  section.choose("system");
  EXPECT_FALSE(section.restartRow()->isVisibleTo(&section));
  EXPECT_EQ(h.languageWrites, 0);

  section.choose("fr");
  EXPECT_TRUE(section.restartRow()->isVisibleTo(&section));
  EXPECT_EQ(h.appLanguage, std::optional<std::string>("fr"));

  // Back to the system is kept as no language at all, not as the text "system". The offer stays
  // even though the choice is again the one the section opened with.
  section.choose("system");
  EXPECT_EQ(h.appLanguage, std::nullopt);
  EXPECT_TRUE(section.restartRow()->isVisibleTo(&section));
}

TEST(AppLanguageSection, RestartStartsTheShellAndQuits) {
  SettingsHarness h;
  // Set before the section is made, so that its picker opens on "de" and choosing "en" is a real
  // change.
  h.appLanguage = "de";
  SettingsServices services = h.services();
  AppLanguageSection section(services);
  EXPECT_EQ(section.picker()->popUp()->currentData().toString(), QStringLiteral("de"));
  section.choose("en");
  section.restartButton()->click();
  ASSERT_EQ(h.launched.size(), 1U);
  EXPECT_EQ(h.launched[0].program, "/bin/sh");
  // With -c, the shell takes the first argument after the script as $0, so the executable's path
  // is never part of the script's text, and the quotes keep a path with spaces whole. The shell
  // waits a second, then exec replaces it with the program. The harness only records this; no
  // shell runs.
  EXPECT_EQ(h.launched[0].arguments, (Strings{"-c", "sleep 1; exec \"$0\"", "/opt/quindle/bin/quindle"}));
  EXPECT_EQ(h.quits, 1);
}

TEST(AppLanguageSection, AShellThatDoesNotStartStillQuits) {
  SettingsHarness h;
  SettingsServices services = h.services();
  // Replaces the callback in this copy of the services alone; false stands for a program that
  // could not be started.
  services.launch = [](const std::string&, const std::vector<std::string>&) { return false; };
  AppRelaunch::now(services);
  EXPECT_EQ(h.quits, 1);
}

}  // namespace
}  // namespace quindle::app
