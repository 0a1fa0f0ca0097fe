// The general settings as a user works them, offscreen: the rules that enable the paste switches, the
// paste status following PasteAccess without a click, the tips button, the shape and hold-key segments and
// the tour button writing through to the defaults file, and a defaults file of wrong types and unknown
// values that the form opens on without rewriting it.
#include "app/windows/settings/GeneralTab.h"

#include <gtest/gtest.h>
#include <QLabel>
#include <QPushButton>

#include <chrono>

#include "app/base/Subscription.h"
#include "app/base/WorkingKeys.h"
#include "app/keys/KeyReports.h"
#include "app/model/HoldKey.h"
#include "app/theme/SharedControls.h"
#include "app/windows/settings/LanguageSections.h"
#include "app/windows/settings/SettingsForm.h"
#include "tests/app/windows/settings/SettingsFixture.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

using testing_settings::SettingsHarness;

struct Shown {
  explicit Shown(SettingsHarness& h) : services(h.services()), tab(services, true) {
    tab.resize(540, 600);
    tab.show();
  }
  SettingsServices services;
  GeneralTab tab;
};

TEST(GeneralTab, PastingOffGreysTheTargetSwitchesAndHidesTheStatus) {
  SettingsHarness h;
  Shown shown(h);
  const GeneralTab::Controls& c = shown.tab.controls();
  EXPECT_TRUE(c.keepTarget->isEnabled());
  EXPECT_TRUE(c.permission->isVisibleTo(&shown.tab));

  c.autoPaste->click();
  EXPECT_FALSE(h.settings->autoPaste.get());
  EXPECT_FALSE(c.keepTarget->isEnabled());
  EXPECT_FALSE(c.onlyClaudeCode->isEnabled());
  EXPECT_TRUE(c.pressEnter->isEnabled());
  EXPECT_FALSE(c.permission->isVisibleTo(&shown.tab));
  c.pressEnter->click();
  EXPECT_TRUE(h.settings->pressEnter.get());

  // The switch in the tray menu changes the same setting: the form follows at once.
  h.settings->autoPaste.set(true);
  EXPECT_TRUE(c.keepTarget->isEnabled());
  EXPECT_TRUE(c.permission->isVisibleTo(&shown.tab));
}

TEST(GeneralTab, PasteStatusFollowsTheDesktopWithoutAClick) {
  SettingsHarness h;
  h.access.answer = false;
  Shown shown(h);
  const GeneralTab::Controls& c = shown.tab.controls();
  EXPECT_EQ(shown.tab.trustTimer().interval(), 1500);
  EXPECT_TRUE(c.permissionMissing->isVisibleTo(&shown.tab));
  EXPECT_FALSE(c.permissionGranted->isVisibleTo(&shown.tab));

  h.access.answer = true;
  // One tick of the timer is enough; the loop runs for up to several, however busy the machine.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!c.permissionGranted->isVisibleTo(&shown.tab) && std::chrono::steady_clock::now() < deadline) {
    testing_settings::runLoop(100);
  }
  EXPECT_TRUE(c.permissionGranted->isVisibleTo(&shown.tab));
  EXPECT_FALSE(c.permissionMissing->isVisibleTo(&shown.tab));
}

TEST(GeneralTab, KeyboardSettingsButtonOnlyWhereTheDesktopHasThem) {
  SettingsHarness h;
  h.access.answer = false;
  {
    Shown shown(h);
    EXPECT_FALSE(shown.tab.controls().keyboardSettings->isVisibleTo(&shown.tab));
  }
  h.access.command = {"gnome-control-center", "keyboard"};
  Shown shown(h);
  ASSERT_TRUE(shown.tab.controls().keyboardSettings->isVisibleTo(&shown.tab));
  shown.tab.controls().keyboardSettings->click();
  ASSERT_EQ(h.launched.size(), 1U);
  EXPECT_EQ(h.launched[0].program, "gnome-control-center");
  EXPECT_EQ(h.launched[0].arguments, std::vector<std::string>{"keyboard"});
}

TEST(GeneralTab, TipsButtonResetsTheCountOrSaysTheTipIsShowing) {
  SettingsHarness h;
  Shown shown(h);
  QPushButton* tips = shown.tab.controls().tips;
  EXPECT_EQ(tips->text(), QStringLiteral("Wird gezeigt"));
  EXPECT_FALSE(tips->isEnabled());

  h.settings->holdTipShown.set(2);
  EXPECT_EQ(tips->text(), QStringLiteral("Tipps wieder zeigen"));
  ASSERT_TRUE(tips->isEnabled());
  tips->click();
  EXPECT_EQ(h.settings->holdTipShown.get(), 0);
  EXPECT_EQ(h.stored("holdTipShown"), platform::json::Value(0));
  EXPECT_FALSE(tips->isEnabled());
}

TEST(GeneralTab, SegmentsWriteTheShapeAndTheHoldKey) {
  SettingsHarness h;
  Shown shown(h);
  const GeneralTab::Controls& c = shown.tab.controls();
  c.shape->choose(2);
  EXPECT_EQ(h.settings->hudLayout.get(), "tall");
  c.holdKey->choose(1);
  EXPECT_EQ(h.settings->holdKey.get(), HoldKey::rightOption);
  c.holdKey->choose(2);
  EXPECT_EQ(h.settings->holdKey.get(), HoldKey::off);
  EXPECT_EQ(h.stored("hudLayout"), platform::json::Value("tall"));
  EXPECT_EQ(h.stored("holdKey"), platform::json::Value("off"));
  // Right Ctrl and Right Alt as this keyboard names them, and the hot key's cap with Ctrl and Alt.
  EXPECT_EQ(c.holdKey->options()[0].value, "fn");
  EXPECT_FALSE(c.fnHint->isVisibleTo(&shown.tab));
}

// The line under the hold-key choice and the hot key's cap name the keys that work now, and follow while the
// settings are shown: the user's choice of hold key (worked out anew with what the backends bound, as the
// launch does at every change of the setting) and a binding that changes (another program took the hot keys,
// sway's configuration binds Ctrl+Alt+. itself).
TEST(GeneralTab, TheKeysLineAndTheHotKeyCapFollowTheSettingAndTheBindings) {
  const KeyReports x11{.x11Keys = true, .x11HotKeys = {"Ctrl+Alt+.", "Ctrl+Alt+-", "Ctrl+Alt+,"}};
  WorkingKeys::set(workingKeysFor(HoldKey::fn, x11));
  SettingsHarness h;
  const Subscription launch =
      h.settings->holdKey.observe([&x11](const HoldKey& key) { WorkingKeys::set(workingKeysFor(key, x11)); });
  Shown shown(h);
  const GeneralTab::Controls& c = shown.tab.controls();
  const auto line = [&c] { return c.keysLine->text().toStdString(); };
  const auto cap = [&c] { return static_cast<Keycap*>(c.hotKeyCap)->text().toStdString(); };
  EXPECT_EQ(line(), "Auf diesem Desktop: Strg rechts halten · Kurz drücken: Strg+Alt+.");
  EXPECT_EQ(cap(), "Strg Alt .");
  c.holdKey->choose(1);
  EXPECT_EQ(line(), "Auf diesem Desktop: Alt rechts halten · Kurz drücken: Strg+Alt+.");
  c.holdKey->choose(2);
  EXPECT_EQ(line(), "Haltetaste nicht belegt: in den Einstellungen ausgeschaltet · Kurz drücken: Strg+Alt+.");
  c.holdKey->choose(0);
  WorkingKeys::set(workingKeysFor(HoldKey::fn, KeyReports{.x11Keys = true}));
  EXPECT_EQ(line(),
            "Auf diesem Desktop: Strg rechts halten · Tastenkürzel nicht belegt: von einem anderen Programm belegt");
  const KeyReports sway{.waylandSession = true,
                        .x11Keys = true,
                        .x11HotKeys = {"Ctrl+Alt+."},
                        .compositor = true,
                        .compositorHold = true,
                        .compositorHotKeys = {"Ctrl+Alt+-"}};
  WorkingKeys::set(workingKeysFor(HoldKey::fn, sway));
  EXPECT_EQ(line(), "Auf diesem Desktop: Strg rechts halten · Kurz drücken: Strg+Alt+-");
  EXPECT_EQ(cap(), "Strg Alt -");
  WorkingKeys::set({});
}

// What a user needs to type to make browser tabs and GNOME's windows targets stands in the form, shown;
// the GNOME extension's only where the desktop's windows come through it (a GNOME Wayland session), never
// on an X11 session or another desktop.
TEST(GeneralTab, SaysHowToStartABrowserWithItsTabsAndOnGnomeHowToEnableTheShellExtension) {
  for (const bool gnome : {false, true}) {
    SCOPED_TRACE(gnome ? "GNOME Wayland" : "elsewhere");
    SettingsHarness h;
    SettingsServices services = h.services();
    services.gnomeShellWindows = gnome;
    GeneralTab tab(services, true);
    tab.resize(540, 600);
    tab.show();
    const GeneralTab::Controls& c = tab.controls();
    for (const auto& [label, command] :
         {std::pair{c.browserTabsHelp, "chromium --remote-debugging-port=0"},
          std::pair{c.shellExtensionHelp, "gnome-extensions enable quindle-windows@tarnwick.com"}}) {
      SCOPED_TRACE(command);
      ASSERT_NE(label, nullptr);
      EXPECT_TRUE(label->text().contains(QString::fromUtf8(command))) << label->text().toStdString();
    }
    EXPECT_TRUE(c.browserTabsHelp->isVisibleTo(&tab));
    EXPECT_EQ(c.shellExtensionHelp->isVisibleTo(&tab), gnome);
    EXPECT_TRUE(c.shellExtensionHelp->text().contains(QStringLiteral("nächsten Anmeldung")));
  }
}

TEST(GeneralTab, TourButtonAsksForTheTour) {
  SettingsHarness h;
  int asked = 0;
  Subscription s = h.bus.observe(tarnWickStartTour, [&asked](const Notification&) { ++asked; });
  Shown shown(h);
  shown.tab.controls().tour->click();
  EXPECT_EQ(asked, 1);
}

// Every section's note under its card in one style: none larger or darker than the others.
TEST(GeneralTab, EverySectionsNoteHasTheSameSizeAndColour) {
  SettingsHarness h;
  Shown shown(h);
  const QList<QLabel*> notes = shown.tab.findChildren<QLabel*>(QStringLiteral("sectionFooter"));
  ASSERT_GE(notes.size(), 2);
  for (const QLabel* note : notes) {
    SCOPED_TRACE(note->text().left(40).toStdString());
    EXPECT_EQ(note->font(), notes.front()->font());
    EXPECT_EQ(note->foregroundRole(), notes.front()->foregroundRole());
  }
}

// The folders the pages go to are named by their path in the user's home folder, which is where they are.
TEST(GeneralTab, ThePagesFoldersAreNamedByTheirRealPath) {
  SettingsHarness h;
  testing::TempFolder home{"general_tab_home"};
  testing::ScopedEnvironment environment({{"HOME", home.path().string()}});
  Shown shown(h);
  QString said;
  for (const QLabel* note : shown.tab.findChildren<QLabel*>(QStringLiteral("sectionFooter"))) {
    if (note->text().contains(QStringLiteral("Transkripte"))) said = note->text();
  }
  for (const char* name : {"Diktate", "Transkripte", "Meetings"}) {
    const std::string path = (home.path() / "Tarnwick" / name).string();
    EXPECT_TRUE(said.contains(QString::fromStdString("«" + path + "»"))) << path << " in: " << said.toStdString();
  }
}

TEST(GeneralTab, WrongTypesOpenOnDefaultsAndAreRewrittenOnlyWhenChanged) {
  const std::string bad =
      R"({"autoPaste":"yes","pressEnter":1,"hudLayout":"round","hudMinimized":"no","holdKey":5,)"
      R"("colorTheme":7,"spokenLanguages":["de","xx"],"mainLanguage":3,"holdTipShown":"x","exportPDF":[],)"
      R"("themeStandard434":true,"targetMode":false,"onlyClaudeCode":null})";
  SettingsHarness h(bad);
  const std::string before = h.fileText();
  Shown shown(h);
  const GeneralTab::Controls& c = shown.tab.controls();
  EXPECT_TRUE(c.autoPaste->value());
  EXPECT_FALSE(c.pressEnter->value());
  EXPECT_EQ(c.shape->selected(), "wide");
  EXPECT_EQ(c.holdKey->selected(), "fn");
  EXPECT_TRUE(c.keepTarget->value());
  EXPECT_EQ(c.tips->text(), QStringLiteral("Wird gezeigt"));
  // The language the model does not know stays in the list, shown by its code.
  const auto& rows = c.languages->rows();
  ASSERT_EQ(rows.size(), 2U);
  bool codeShown = false;
  for (QLabel* label : rows[1]->findChildren<QLabel*>()) codeShown = codeShown || label->text() == "xx";
  EXPECT_TRUE(codeShown);
  EXPECT_EQ(h.fileText(), before);

  c.shape->choose(1);
  EXPECT_EQ(h.stored("hudLayout"), platform::json::Value("square"));
}

}  // namespace
}  // namespace quindle::app
