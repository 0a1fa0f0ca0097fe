// One path through each area of the real application as a screen reader user takes it: only the actions
// and the editable text of the accessibility bus, no pointer and no keys. A dictation starts and stops with
// the record button and lands in the history; the hold key becomes Right Alt in "Haltetaste" and is stored;
// "Ganz lesen" of a long history entry makes its whole text heard; a file is chosen in the file area's
// dialog and its job starts; in German and in English. And the floating field of a recording and the target
// picker opened from it are walked as the windows are (every text and control named, every switch a check
// box), in German and English.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "app/model/History.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "platform/media/PcmBuffer.h"
#include "platform/media/write/AudioFileWriter.h"
#include "tests/app/DictatingApp.h"
#include "tests/app/windows/AccessibleWalk.h"
#include "tests/app/windows/TestLanguage.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/desktop/support/FixtureProcess.h"
#include "tests/desktop/support/TestDesktop.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::WalkedElement;

std::string longText() {
  std::string text;
  for (int i = 0; i < 30; ++i) text += "Dieser Satz steht im langen Diktat an Stelle " + std::to_string(i + 1) + ". ";
  return text;
}

// The path runs in German and in English; every name it asks the bus for is the one the user of the language
// sees, and a name the language has no text of its own for fails the case before the application starts.
class AccessiblePathsByLanguage : public ::testing::TestWithParam<std::string> {};

TEST_P(AccessiblePathsByLanguage, EachAreaThroughTheBusActionsAlone) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const testsupport::TestLanguage lang = testsupport::testLanguage(GetParam());
  ASSERT_TRUE(lang.code == "de" || lang.table) << "no table for " << lang.code;
  std::string untranslated;
  const auto name = [&](const std::string& german) {
    const auto own = lang.own(german);
    if (!own) untranslated += " «" + german + "»";
    return own.value_or(german);
  };
  const std::string startRecording = name("Aufnahme starten");
  const std::string stopRecording = name("Aufnahme beenden");
  const std::string settings = name("Einstellungen");
  const std::string holdKey = name("Haltetaste (halten = aufnehmen)");
  const std::string rightAlt = name("Alt rechts");
  const std::string history = name("Verlauf");
  const std::string readAll = name("Ganz lesen");
  const std::string collapse = name("Zuklappen");
  const std::string fileArea = name("Datei umwandeln");
  const std::string chooseFile = name("Datei wählen …");
  const std::string fileDialog = name("Audiodatei wählen");
  ASSERT_TRUE(untranslated.empty()) << lang.code << " has no text of its own for" << untranslated;

  testing::TempFolder folder{"accessible_paths_" + lang.code};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  // Texts stay on the clipboard: nothing is typed into whatever window is in front.
  rig.writeDefaults(lang.defaults(R"({"autoPaste": false, "mainTab": 0})"));
  {
    const fs::path data = folder.path() / "data" / "Tarnwick";
    fs::create_directories(data);
    std::ofstream(data / "history.json") << encodeHistory({History::Entry::make(longText(), History::Kind::dictation)});
  }
  rig.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  const std::string started = rig.start({});
  ASSERT_TRUE(started.empty()) << started;
  const testsupport::AppHome& home = rig.home;
  const int pid = rig.app->pid();
  std::vector<WalkedElement> all;

  // Diktieren: the record button by its name, the recording's field and the picker walked, then stopped.
  ASSERT_TRUE(testsupport::waitForWalk(
      desktop, pid, [&](const auto& walked) { return testsupport::find(walked, "push button", startRecording); }, &all))
      << testsupport::describe(all) << home.tail(30);
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, startRecording, "push button")) << home.tail(30);
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(testsupport::waitForWalk(
      desktop, pid, [&](const auto& walked) { return testsupport::find(walked, "push button", stopRecording); }, &all))
      << testsupport::describe(all);
  const std::size_t entriesBefore = rig.history().size();
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, stopRecording, "push button")) << home.tail(30);
  ASSERT_TRUE(home.waitForPrefix("recording STOPPED", 1)) << home.tail(40);
  const auto until = std::chrono::steady_clock::now() + 300s;
  while (rig.history().size() == entriesBefore && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(100ms);
  }
  const auto entries = rig.history();
  ASSERT_EQ(entries.size(), entriesBefore + 1) << home.tail(40);
  EXPECT_FALSE(entries.front().text.empty());

  // Einstellungen: the hold key's segment "Alt rechts" pressed, and stored.
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, settings, "page tab"));
  ASSERT_TRUE(testsupport::waitForWalk(desktop, pid, [&](const auto& walked) {
    return !testsupport::radioGroup(walked, holdKey).empty();
  })) << home.tail(20);
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, rightAlt, "radio button", holdKey));
  const auto storedUntil = std::chrono::steady_clock::now() + 10s;
  std::optional<platform::json::Value> storedHoldKey;
  while (std::chrono::steady_clock::now() < storedUntil) {
    storedHoldKey =
        platform::defaults::SettingsStore(folder.path() / "config" / "Tarnwick" / "defaults.json").object("holdKey");
    if (storedHoldKey == platform::json::Value("rightOption")) break;
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(storedHoldKey, platform::json::Value("rightOption"));
  ASSERT_TRUE(testsupport::waitForWalk(
      desktop, pid,
      [&](const auto& walked) {
        for (const WalkedElement* r : testsupport::radioGroup(walked, holdKey)) {
          if (r->name == rightAlt) return r->checked;
        }
        return false;
      },
      &all))
      << "the chosen segment is not heard as checked\n"
      << testsupport::describe(all);

  // Verlauf: "Ganz lesen" of the long entry, then its whole text is heard.
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, history, "page tab"));
  const std::string whole = longText();
  ASSERT_TRUE(testsupport::waitForWalk(
      desktop, pid, [&](const auto& walked) { return testsupport::find(walked, "push button", readAll); }, &all))
      << testsupport::describe(all);
  const WalkedElement* folded = testsupport::findPrefix(all, "label", "Dieser Satz steht");
  ASSERT_NE(folded, nullptr) << testsupport::describe(all);
  EXPECT_NE(folded->name, whole) << "the folded text is heard as shown, ending in …";
  EXPECT_EQ(folded->name.substr(folded->name.size() - std::string("…").size()), "…");
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, readAll, "push button"));
  EXPECT_TRUE(testsupport::waitForWalk(
      desktop, pid, [&](const auto& walked) { return testsupport::find(walked, "label", whole) != nullptr; }, &all))
      << "the whole text was not heard\n"
      << testsupport::describe(all);
  EXPECT_NE(testsupport::find(all, "push button", collapse), nullptr) << testsupport::describe(all);

  // Datei umwandeln: "Datei wählen …", the path written into the dialog's file name, "Öffnen" pressed.
  const fs::path wav = folder.path() / "Gespräch.wav";
  auto buffer = platform::media::PcmBuffer::fromChannels({16000, 1}, {rig.recording});
  ASSERT_TRUE(buffer);
  platform::media::writeAudioFile(wav, *buffer);
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, fileArea, "page tab"));
  ASSERT_TRUE(testsupport::waitForWalk(desktop, pid, [&](const auto& walked) {
    return testsupport::find(walked, "push button", chooseFile) != nullptr;
  }));
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, chooseFile, "push button"));
  ASSERT_TRUE(testsupport::waitForWalk(
      desktop, pid, [&](const auto& walked) { return testsupport::find(walked, "dialog", fileDialog); }, &all))
      << testsupport::describe(all);
  // The dialog speaks Qt's own translation: its file name field and its button are named in whichever
  // language Qt found, and are looked up by the names it shows once it has laid them out.
  std::string field;
  std::string open;
  ASSERT_TRUE(testsupport::waitForWalk(
      desktop, pid,
      [&](const auto& walked) {
        const auto dialog = testsupport::subtree(walked, "dialog");
        field.clear();
        open.clear();
        for (const char* prefix : {"Dateiname", "File name", ""}) {
          if (field.empty() && testsupport::findPrefix(dialog, "text", prefix) != nullptr) field = prefix;
        }
        for (const char* button : {"Öffnen", "Open"}) {
          if (open.empty() && testsupport::find(dialog, "push button", button) != nullptr) open = button;
        }
        return !open.empty() && testsupport::findPrefix(dialog, "text", field) != nullptr;
      },
      &all))
      << testsupport::describe(testsupport::subtree(all, "dialog"));
  ASSERT_TRUE(testsupport::setAccessibleText(desktop, pid, fileDialog, "text", field, wav.string()))
      << testsupport::describe(testsupport::subtree(testsupport::walkApplication(desktop, pid), "dialog"));
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, open, "push button", fileDialog))
      << testsupport::describe(testsupport::subtree(testsupport::walkApplication(desktop, pid), "dialog"));
  ASSERT_TRUE(home.waitForPrefix("file job STARTED: ")) << home.tail(40);
  EXPECT_EQ(home.count("file job STARTED: Gespräch.wav"), 1u) << home.tail(40);
  EXPECT_TRUE(rig.app->isRunning());
}

INSTANTIATE_TEST_SUITE_P(Languages, AccessiblePathsByLanguage, ::testing::ValuesIn(testsupport::kTestLanguages));

// The floating field of a recording held with the hold key while another application is in front, and the
// target picker opened from its target button through the bus: both walked as the windows are, in German
// and in English.
class AccessibleFieldAndPicker : public ::testing::TestWithParam<std::string> {};

TEST_P(AccessibleFieldAndPicker, TheRecordingFieldAndThePickerAreHeard) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  const testsupport::TestLanguage lang = testsupport::testLanguage(GetParam());
  ASSERT_TRUE(lang.code == "de" || lang.table) << "no table for " << lang.code;
  testing::TempFolder folder{"accessible_field_" + lang.code};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  rig.writeDefaults(lang.defaults(R"({"autoPaste": false, "mainTab": 0})"));
  rig.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  auto fixture = testsupport::FixtureProcess::start(desktop, {"Fixture", "quindle-fixture"});
  const std::string started = rig.start([&] { return fixture->activate(); });
  ASSERT_TRUE(started.empty()) << started;
  const testsupport::AppHome& home = rig.home;
  const int pid = rig.app->pid();
  std::vector<WalkedElement> all;
  const std::string chooseTarget = lang.t("Wählen, in welche Sitzung der Text kommt");

  // Right Ctrl held: the recording runs while it is down.
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  EXPECT_TRUE(testsupport::waitForField(desktop, pid)) << "no recording field on the screen";
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(testsupport::waitForWalk(
      desktop, pid,
      [&](const auto& walked) { return testsupport::find(walked, "push button", chooseTarget) != nullptr; }, &all))
      << "no recording field on the bus\n"
      << testsupport::describe(all) <<
      [&] {
        std::string hidden;
        for (const WalkedElement& e : all) {
          if (e.depth <= 2) hidden += e.path + (e.showing ? "" : " (hidden)") + "\n";
        }
        return hidden;
      }()
      << home.tail(30);
  const auto field = testsupport::subtree(all, "notification");
  EXPECT_TRUE(testsupport::silentElements(field).empty())
      << ::testing::PrintToString(testsupport::silentElements(field)) << testsupport::describe(field);
  EXPECT_GE(testsupport::findAll(field, "label", {}).size(), 1u) << testsupport::describe(field);
  // The band's switches (Einfügen, Enter) are check boxes with their state.
  EXPECT_GE(testsupport::findAll(field, "check box", {}).size(), 2u) << testsupport::describe(field);
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, chooseTarget, "push button"))
      << testsupport::describe(field);
  ASSERT_TRUE(testsupport::waitForWalk(
      desktop, pid, [](const auto& walked) { return testsupport::find(walked, "list item", {}) != nullptr; }, &all))
      << "no picker rows on the bus\n"
      << testsupport::describe(all);
  EXPECT_TRUE(testsupport::silentElements(all).empty())
      << ::testing::PrintToString(testsupport::silentElements(all)) << testsupport::describe(all);
  const WalkedElement* row = testsupport::find(all, "list item", {});
  ASSERT_NE(row, nullptr);
  EXPECT_FALSE(row->name.empty());
  EXPECT_NE(testsupport::find(all, "list", {}), nullptr) << testsupport::describe(all);
  // A row pressed through its action does what a click does: a window's row chooses it and the picker
  // closes, an application's row opens the column of its windows. Letting go of the key ends the recording.
  const std::string chosen = row->name;
  const std::size_t lists = testsupport::findAll(all, "list", {}).size();
  ASSERT_TRUE(testsupport::doAccessibleAction(desktop, pid, chosen, "list item")) << testsupport::describe(all);
  EXPECT_TRUE(testsupport::waitForWalk(
      desktop, pid,
      [&](const auto& walked) {
        return testsupport::find(walked, "list item", {}) == nullptr ||
               testsupport::findAll(walked, "list", {}).size() > lists;
      },
      &all))
      << "the row's action did nothing\n"
      << testsupport::describe(all);
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
  EXPECT_TRUE(home.waitForPrefix("recording STOPPED", 1)) << home.tail(40);
  EXPECT_TRUE(rig.app->isRunning());
}

INSTANTIATE_TEST_SUITE_P(Languages, AccessibleFieldAndPicker, ::testing::ValuesIn(testsupport::kTestLanguages));

// The field never takes the focus, so a screen reader reads its changes only when they are said aloud: each
// new status of a dictation held with the hold key is heard as an announcement of the field itself, while
// the application the user writes in keeps the focus. The status the field appears with is not announced
// (its appearance is heard as a notification showing).
TEST(AccessiblePaths, TheFieldsNewStatusIsSaidAloudWithoutTakingTheFocus) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"accessible_status"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  rig.writeDefaults(R"({"autoPaste": false, "mainTab": 0})");
  rig.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  auto fixture = testsupport::FixtureProcess::start(desktop, {"Fixture", "quindle-fixture"});
  const std::string started = rig.start([&] { return fixture->activate(); });
  ASSERT_TRUE(started.empty()) << started;
  const testsupport::AppHome& home = rig.home;
  const int pid = rig.app->pid();
  testsupport::AnnouncementListener listener(desktop);
  ASSERT_TRUE(listener.listening());
  const auto fromField = [pid](const testsupport::HeardAnnouncement& a) {
    return a.pid == pid && a.role == "notification";
  };

  ASSERT_TRUE(testsupport::xdotool(desktop, {"keydown", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STARTED", 1)) << home.tail(40);
  ASSERT_TRUE(testsupport::waitForField(desktop, pid)) << "no recording field on the screen";
  // What the field appeared with, read over the bus: its texts.
  std::vector<WalkedElement> all;
  ASSERT_TRUE(testsupport::waitForWalk(
      desktop, pid, [](const auto& walked) { return !testsupport::subtree(walked, "notification").empty(); }, &all))
      << testsupport::describe(all);
  const auto field = testsupport::subtree(all, "notification");
  std::vector<std::string> appearedWith;
  for (const WalkedElement& e : field) {
    if (e.role == "label") appearedWith.push_back(e.name);
  }
  ASSERT_FALSE(appearedWith.empty()) << testsupport::describe(field);
  ASSERT_TRUE(rig.play());
  ASSERT_TRUE(testsupport::xdotool(desktop, {"keyup", testsupport::kRightCtrl}));
  ASSERT_TRUE(home.waitForPrefix("recording STOPPED", 1)) << home.tail(40);

  // After the release the field says the text is being converted, then (pasting off) that it was copied.
  const auto saidFromField = [&](const std::vector<testsupport::HeardAnnouncement>& heard) {
    std::vector<std::string> texts;
    for (const auto& a : heard) {
      if (fromField(a)) texts.push_back(a.text);
    }
    return texts;
  };
  const auto startsWith = [](const std::string& prefix) {
    return [prefix](const std::string& text) { return text.starts_with(prefix); };
  };
  const bool heard = listener.waitFor(
      [&](const auto& heard) {
        const auto texts = saidFromField(heard);
        return std::any_of(texts.begin(), texts.end(), startsWith("Kopiert\n"));
      },
      std::chrono::seconds(60));
  std::string said;
  for (const auto& a : listener.heard()) {
    said += a.role + " «" + a.name + "» (" + std::to_string(a.pid) + "): " + a.text + "\n";
  }
  ASSERT_TRUE(heard) << "the copied text was not said aloud; heard:\n" << said << home.tail(40);
  const auto texts = saidFromField(listener.heard());
  const auto converting = std::find_if(texts.begin(), texts.end(), startsWith("Wird umgewandelt …\n"));
  const auto copied = std::find_if(texts.begin(), texts.end(), startsWith("Kopiert\n"));
  EXPECT_LT(converting, copied) << "the conversion was not said before the copy\n" << said;
  for (const auto& a : listener.heard()) {
    if (!fromField(a)) continue;
    // The field is heard by the shape it has ("Kleine Leiste · Gross").
    EXPECT_TRUE(a.name.starts_with("Kleine Leiste · ")) << a.name << "\n" << said;
    const std::string firstLine = a.text.substr(0, a.text.find('\n'));
    EXPECT_EQ(std::count(appearedWith.begin(), appearedWith.end(), firstLine), 0)
        << "the status it appeared with was said again\n"
        << said;
  }
  EXPECT_EQ(testsupport::activeWindow(desktop), fixture->window()) << "the field took the focus";
  EXPECT_TRUE(rig.app->isRunning());
}

}  // namespace
}  // namespace quindle::app
