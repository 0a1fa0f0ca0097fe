// The real application read as a screen reader reads it, over the accessibility bus of the test desktop, in
// German and in English: each area of the main window is shown by pressing its tab through the bus, and
// the whole tree is walked. Every element that shows must be heard: a text or control has a role and a
// name, a switch or radio button says whether it is on, a painted thing is never a nameless "filler"
// without children. The walk then looks for what the areas show: the area tabs with the shown one
// selected, the header's switches, the history's title, count, search field and rows, a page row, the
// file area's button, and the settings' segmented pickers as groups of radio buttons with one checked. And
// the tour of a first start: its bubble is a dialog named by its step, and moves on through the bus. The
// floating field is heard by the shape it has, a dictation's text in the window by its title, and every
// line of a running file job.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/model/History.h"
#include "platform/media/PcmBuffer.h"
#include "platform/media/write/AudioFileWriter.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/AppProcess.h"
#include "tests/app/DictatingApp.h"
#include "tests/app/model/HeldHelpers.h"
#include "tests/app/windows/AccessibleWalk.h"
#include "tests/app/windows/TestLanguage.h"
#include "tests/app/windows/file/FileAreaOnDesktop.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::TestDesktop;
using testsupport::WalkedElement;

// A long dictation (its row offers "Ganz lesen") and a short one.
void writeHistory(const testsupport::AppHome& home) {
  std::string longText;
  for (int i = 0; i < 30; ++i)
    longText += "Dieser Satz steht im langen Diktat an Stelle " + std::to_string(i + 1) + ". ";
  std::vector<History::Entry> entries = {History::Entry::make(longText, History::Kind::dictation),
                                         History::Entry::make("Ein kurzes Diktat.", History::Kind::dictation)};
  const fs::path folder = home.folder() / "data" / "Tarnwick";
  fs::create_directories(folder);
  std::ofstream(folder / "history.json") << encodeHistory(entries);
}

void writePage(const testsupport::AppHome& home) {
  const fs::path folder = home.folder() / "home" / "Tarnwick" / "Transkripte";
  fs::create_directories(folder);
  std::ofstream(folder / "besprechung.html")
      << "<!DOCTYPE html><html><head><title>Besprechung am Montag</title></head><body><p>Wir haben über den "
         "Plan gesprochen.</p></body></html>";
}

class AccessibleWindows : public ::testing::TestWithParam<std::string> {};

TEST_P(AccessibleWindows, EveryAreaIsHeardWithItsRolesNamesAndStates) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  unsetenv("QUINDLE_RESOURCES");
  const testsupport::TestLanguage lang = testsupport::testLanguage(GetParam());
  ASSERT_TRUE(lang.code == "de" || lang.table) << "no table for " << lang.code;
  testing::TempFolder folder{"accessible_windows_" + lang.code};
  testsupport::AppHome home{folder.path()};
  home.writeDefaults(lang.defaults(R"({"mainTab": 0, "autoPaste": true, "pressEnter": false})"));
  writeHistory(home);
  writePage(home);
  auto extra = testsupport::onDesktop(desktop);
  extra["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  auto app = home.start({}, extra);
  ASSERT_TRUE(home.waitFor("main window shown")) << home.tail();
  const int pid = app.pid();
  ASSERT_TRUE(testsupport::waitForWalk(
      desktop, pid, [](const auto& all) { return testsupport::find(all, "page tab", {}) != nullptr; }))
      << "the area tabs never came on the bus\n"
      << home.tail();

  struct Area {
    std::string title;
    std::function<void(const std::vector<WalkedElement>&)> shows;
  };
  const std::vector<Area> areas = {
      {lang.t("Diktieren"),
       [&](const auto& all) {
         // The header's switches are check boxes that say their settings: pasting on, Enter off.
         for (const auto& [name, on] : {std::pair{"Einfügen", true}, std::pair{"Enter", false}}) {
           const WalkedElement* sw = testsupport::find(all, "check box", lang.t(name));
           ASSERT_NE(sw, nullptr) << "no switch \"" << lang.t(name) << "\"";
           EXPECT_EQ(sw->checked, on) << sw->path;
         }
       }},
      {lang.t("Datei umwandeln"),
       [&](const auto& all) {
         EXPECT_NE(testsupport::find(all, "push button", lang.t("Datei wählen …")), nullptr)
             << testsupport::describe(all);
       }},
      {lang.t("Seiten"),
       [&](const auto& all) {
         EXPECT_NE(testsupport::find(all, "list item", "Besprechung am Montag"), nullptr) << testsupport::describe(all);
       }},
      {lang.t("Verlauf"),
       [&](const auto& all) {
         EXPECT_NE(testsupport::find(all, "label", lang.t("Alles, was umgewandelt wurde")), nullptr)
             << testsupport::describe(all);
         EXPECT_NE(testsupport::findPrefix(all, "label", lang.code == "de" ? "2 Einträge" : "2 "), nullptr)
             << testsupport::describe(all);
         EXPECT_NE(testsupport::find(all, "text", lang.t("Im Verlauf suchen")), nullptr) << testsupport::describe(all);
         const auto rows = testsupport::findAll(all, "list item", {});
         EXPECT_EQ(rows.size(), 2u) << testsupport::describe(all);
         EXPECT_NE(testsupport::findPrefix(all, "label", "Ein kurzes Diktat."), nullptr) << testsupport::describe(all);
       }},
      {lang.t("Einstellungen"),
       [&](const auto& all) {
         const auto shape = testsupport::radioGroup(all, lang.t("Form"));
         EXPECT_EQ(shape.size(), 3u) << testsupport::describe(all);
         const auto hold = testsupport::radioGroup(all, lang.t("Haltetaste (halten = aufnehmen)"));
         EXPECT_EQ(hold.size(), 3u) << testsupport::describe(all);
         const std::string rightAlt = lang.code == "de" ? "Alt rechts" : "Right Alt";
         EXPECT_TRUE(std::any_of(hold.begin(), hold.end(), [&](const WalkedElement* r) { return r->name == rightAlt; }))
             << testsupport::describe(all);
         for (const auto* group : {&shape, &hold}) {
           const auto checked =
               std::count_if(group->begin(), group->end(), [](const WalkedElement* r) { return r->checked; });
           EXPECT_EQ(checked, 1) << "one segment is chosen";
         }
         EXPECT_GE(testsupport::findAll(all, "radio button", {}).size(), 6u + 4u) << "the colour tiles";
       }},
  };
  for (const Area& area : areas) {
    SCOPED_TRACE(lang.code + ": " + area.title);
    ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, area.title, "page tab")) << home.tail();
    std::vector<WalkedElement> all;
    ASSERT_TRUE(testsupport::waitForWalk(
        desktop, pid,
        [&](const auto& walked) {
          const WalkedElement* tab = testsupport::find(walked, "page tab", area.title);
          return tab != nullptr && tab->selected;
        },
        &all))
        << "the tab was not selected by its action\n"
        << testsupport::describe(all);
    // Only one area tab is selected.
    int selected = 0;
    for (const WalkedElement* tab : testsupport::findAll(all, "page tab", {})) selected += tab->selected ? 1 : 0;
    EXPECT_EQ(selected, 1);
    const auto silent = testsupport::silentElements(all);
    EXPECT_TRUE(silent.empty()) << ::testing::PrintToString(silent) << "\n" << testsupport::describe(all);
    area.shows(all);
    if (std::getenv("QUINDLE_PRINT_TREE") != nullptr) std::cout << testsupport::describe(all);
  }
  // A switch's state follows its action: "Enter", toggled through the bus, is heard on and then off again.
  for (const bool on : {true, false}) {
    ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, lang.t("Enter"), "check box"));
    std::vector<WalkedElement> all;
    EXPECT_TRUE(testsupport::waitForWalk(
        desktop, pid,
        [&](const auto& walked) {
          const WalkedElement* sw = testsupport::find(walked, "check box", lang.t("Enter"));
          return sw != nullptr && sw->checked == on;
        },
        &all))
        << "the switch is not heard " << (on ? "on" : "off") << "\n"
        << testsupport::describe(all);
  }
  EXPECT_TRUE(app.isRunning());
}

// The guided tour of a first start, as it starts by itself: its bubble is a dialog named by its step's title,
// which it shows, with its counter, its text and its buttons heard; "Weiter" pressed through the bus brings
// the next step's bubble, named by the next title, with "Zurück".
TEST_P(AccessibleWindows, TheToursBubbleIsADialogNamedByItsStep) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const testsupport::TestLanguage lang = testsupport::testLanguage(GetParam());
  ASSERT_TRUE(lang.code == "de" || lang.table) << "no table for " << lang.code;
  testing::TempFolder folder{"accessible_tour_" + lang.code};
  testsupport::AppHome home{folder.path()};
  home.writeDefaults(lang.defaults(R"({"mainTab": 0, "tourDone": false})"));
  auto extra = testsupport::onDesktop(desktop);
  extra["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  auto app = home.start({}, extra);
  ASSERT_TRUE(home.waitFor("main window shown")) << home.tail();
  const int pid = app.pid();
  const std::string next = lang.t("Weiter");
  // The counter reads "Einführung · 1 von 11": its words before the step's number.
  const std::string counterFormat = lang.t("Einführung · %1 von %2");
  const std::string counter = counterFormat.substr(0, counterFormat.find("%1"));

  // The bubble of `step` (counted from 1): a dialog holding its counter and the button "Weiter".
  const auto bubbleOf = [&](const std::vector<WalkedElement>& all, int step) {
    for (const WalkedElement* dialog : testsupport::findAll(all, "dialog", {})) {
      const auto inside = testsupport::subtree(all, "dialog", dialog->name);
      if (testsupport::find(inside, "push button", next) != nullptr &&
          testsupport::findPrefix(inside, "label", counter + std::to_string(step) + " ") != nullptr) {
        return inside;
      }
    }
    return std::vector<WalkedElement>{};
  };
  std::vector<WalkedElement> all;
  std::vector<WalkedElement> first;
  ASSERT_TRUE(testsupport::waitForWalk(
      desktop, pid,
      [&](const auto& walked) {
        first = bubbleOf(walked, 1);
        return !first.empty();
      },
      &all))
      << "no bubble of the first step on the bus\n"
      << testsupport::describe(all) << home.tail();
  const std::string title = first.front().name;
  EXPECT_FALSE(title.empty()) << testsupport::describe(first);
  EXPECT_NE(testsupport::find(first, "label", title), nullptr) << "the title it is named by is not shown\n"
                                                               << testsupport::describe(first);
  const auto silent = testsupport::silentElements(first);
  EXPECT_TRUE(silent.empty()) << ::testing::PrintToString(silent) << "\n" << testsupport::describe(first);
  EXPECT_NE(testsupport::find(first, "push button", lang.t("Überspringen")), nullptr) << testsupport::describe(first);
  EXPECT_EQ(testsupport::find(first, "push button", lang.t("Zurück")), nullptr) << testsupport::describe(first);

  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, next, "push button", title))
      << testsupport::describe(first);
  std::vector<WalkedElement> second;
  ASSERT_TRUE(testsupport::waitForWalk(
      desktop, pid,
      [&](const auto& walked) {
        second = bubbleOf(walked, 2);
        return !second.empty();
      },
      &all))
      << "no bubble of the second step after \"" << next << "\"\n"
      << testsupport::describe(all);
  EXPECT_NE(second.front().name, title) << "the second step is named by the first one's title";
  EXPECT_NE(testsupport::find(second, "label", second.front().name), nullptr) << testsupport::describe(second);
  EXPECT_NE(testsupport::find(second, "push button", lang.t("Zurück")), nullptr) << testsupport::describe(second);
  EXPECT_TRUE(testsupport::silentElements(second).empty()) << testsupport::describe(second);
  EXPECT_TRUE(app.isRunning());
}

// The floating field is heard by the shape it has: shown from the header, then made square, upright and large
// again by the settings' "Form" and narrow by its switch, each read on the bus as "Kleine Leiste · <shape>"
// in the shape's own words.
TEST_P(AccessibleWindows, TheFieldIsHeardByTheShapeItHas) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  unsetenv("QUINDLE_RESOURCES");
  const testsupport::TestLanguage lang = testsupport::testLanguage(GetParam());
  ASSERT_TRUE(lang.code == "de" || lang.table) << "no table for " << lang.code;
  testing::TempFolder folder{"accessible_field_shape_" + lang.code};
  testsupport::AppHome home{folder.path()};
  home.writeDefaults(lang.defaults(R"({"mainTab": 4, "hudLayout": "wide", "hudMinimized": false})"));
  auto extra = testsupport::onDesktop(desktop);
  extra["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  auto app = home.start({}, extra);
  ASSERT_TRUE(home.waitFor("main window shown")) << home.tail();
  const int pid = app.pid();
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, lang.t("Kleine Leiste zeigen"))) << home.tail();
  const auto heardAs = [&](const std::string& shape) {
    const std::string want = lang.t("Kleine Leiste") + " · " + lang.t(shape);
    std::vector<WalkedElement> all;
    EXPECT_TRUE(testsupport::waitForWalk(
        desktop, pid,
        [&](const auto& walked) {
          const WalkedElement* field = testsupport::find(walked, "notification", {});
          return field != nullptr && field->name == want;
        },
        &all))
        << "the field is not heard as \"" << want << "\"\n"
        << testsupport::describe(testsupport::subtree(all, "notification"));
  };
  heardAs("Gross");
  for (const char* shape : {"Mini (Quadrat)", "Hochkant", "Gross"}) {
    SCOPED_TRACE(shape);
    ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, lang.t(shape), "radio button"));
    heardAs(shape);
  }
  ASSERT_TRUE(testsupport::doAccessibleAction(
      desktop, pid, lang.t("Minimiert als schmale Leiste am oberen oder unteren Rand"), "check box"));
  heardAs("Minimiert (schmale Leiste)");
  EXPECT_TRUE(app.isRunning());
}

INSTANTIATE_TEST_SUITE_P(Languages, AccessibleWindows, ::testing::ValuesIn(testsupport::kTestLanguages));

// A dictation started and ended in the window with the trained model: its text stands in a box named by
// the title above it ("Dein Diktat"), and nothing in the area is silent.
TEST(AccessibleDictation, TheResultsTextIsHeardByItsTitle) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"accessible_result"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  rig.writeDefaults(R"({"autoPaste": false, "mainTab": 0})");
  rig.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  const std::string started = rig.start([] { return true; });
  ASSERT_TRUE(started.empty()) << started;
  const int pid = rig.app->pid();
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, "Aufnahme starten", "push button"));
  ASSERT_TRUE(rig.home.waitForPrefix("recording STARTED", 1)) << rig.home.tail(40);
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, "Aufnahme beenden", "push button"));
  std::vector<WalkedElement> all;
  ASSERT_TRUE(testsupport::waitForWalk(
      desktop, pid, [](const auto& walked) { return testsupport::find(walked, "push button", "Als Seite") != nullptr; },
      &all))
      << "no result in the window\n"
      << testsupport::describe(all) << rig.home.tail(30);
  EXPECT_NE(testsupport::find(all, "text", "Dein Diktat"), nullptr) << testsupport::describe(all);
  const auto silent = testsupport::silentElements(all);
  EXPECT_TRUE(silent.empty()) << ::testing::PrintToString(silent) << "\n" << testsupport::describe(all);
  EXPECT_TRUE(rig.app->isRunning());
}

// The lines of a running file job a screen reader must hear, each once the walk shows it: the job's file,
// the progress bar with its value, the steps as list items saying their state with one of them running,
// and "Abbrechen". Empty when every one is there; else what is missing.
std::vector<std::string> runningJobMissing(const std::vector<WalkedElement>& all, const std::string& file) {
  std::vector<std::string> missing;
  if (testsupport::find(all, "label", file) == nullptr) missing.push_back("the file's name \"" + file + "\"");
  const WalkedElement* bar = testsupport::find(all, "progress bar", "Fortschritt");
  if (bar == nullptr || !bar->value) missing.push_back("the progress bar \"Fortschritt\" with its value");
  int steps = 0;
  int running = 0;
  for (const WalkedElement& e : all) {
    if (!e.showing || e.role != "list item") continue;
    ++steps;
    if (e.description.empty()) missing.push_back(e.path + ": its state");
    running += e.busy ? 1 : 0;
  }
  if (steps < 3) missing.push_back("the steps (" + std::to_string(steps) + " list items)");
  if (running != 1) missing.push_back("one step running (" + std::to_string(running) + ")");
  if (testsupport::find(all, "push button", "Abbrechen") == nullptr) missing.push_back("the button \"Abbrechen\"");
  return missing;
}

// A file of speech chosen in the file area and converted with the trained model: while the job runs, its
// texts, its steps and its button are heard, and no line of it is an empty, nameless label (the time left,
// before it is known, sat there between the progress line and the steps). The engine helper is held from
// before the file is chosen until the walk is done, so the job is still running whenever the walk gets to
// it, on however busy a machine.
TEST(AccessibleFileJob, EveryLineOfARunningJobIsHeard) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"accessible_file_job"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  // The held-out recording with the most words as a file: speech, which the job must ask the helper about.
  // Its name is typed into the file dialog: letters of the test desktop's keyboard only.
  const std::string file = "Besprechung.wav";
  const fs::path wav = folder.path() / file;
  const auto buffer = platform::media::PcmBuffer::fromChannels({16000, 1}, {rig.recording});
  ASSERT_TRUE(buffer);
  platform::media::writeAudioFile(wav, *buffer);
  rig.writeDefaults(R"({"mainTab": 1})");
  rig.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  const std::string started = rig.start({});
  ASSERT_TRUE(started.empty()) << started;
  const testsupport::AppHome& home = rig.home;
  const int pid = rig.app->pid();

  testsupport::HeldHelpers held(pid);
  ASSERT_TRUE(held.holding()) << "no engine helper to hold\n" << home.tail(40);
  const std::string chosen = testsupport::chooseInDialog(desktop, pid, wav);
  ASSERT_TRUE(chosen.empty()) << chosen << "\n" << home.tail(20);
  ASSERT_TRUE(home.waitFor("file job STARTED: " + file)) << home.tail(40);
  std::vector<WalkedElement> all;
  const bool seen = testsupport::waitForWalk(
      desktop, pid, [&](const auto& walked) { return runningJobMissing(walked, file).empty(); }, &all);
  ASSERT_TRUE(seen) << "the running job was not heard whole: " << ::testing::PrintToString(runningJobMissing(all, file))
                    << "\n"
                    << testsupport::describe(all) << home.tail(30);
  EXPECT_EQ(home.countPrefix("file job DONE: "), 0u) << "the job ended while its helper was held\n" << home.tail(30);
  const auto silent = testsupport::silentElements(all);
  EXPECT_TRUE(silent.empty()) << ::testing::PrintToString(silent) << "\n" << testsupport::describe(all);
  held.release();
  EXPECT_TRUE(home.waitForPrefix("file job DONE: ", 1, std::chrono::seconds(300))) << home.tail(40);
  EXPECT_TRUE(rig.app->isRunning());
}

}  // namespace
}  // namespace quindle::app
