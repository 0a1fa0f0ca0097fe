// A talk of two voices converted and named end to end, as a user does it: the real application and its
// engine helper with the trained test checkpoint as the speech model, and the diarizer's models of the
// real architectures imported where the application looks for them (the community-1 checkpoint fixture,
// random weights, its segmentation balanced on the talk so that it hears two local speakers at all). The
// file is chosen in the file dialog "Audiodatei wählen" by typing its path; the working panel shows its
// steps while the engine helper is held; the voices are separated again for two people ("Neu trennen"),
// after which the panel says what that separation found and asks for two speakers; a name typed into the
// first field is saved with "Mit Namen speichern", and the HTML and Markdown pages carry it. Buttons and
// fields are found on the accessibility bus and clicked and typed into through XTest; the working panel
// (its steps with their states, its progress bar) and the naming panel (its rows, its count of people) are
// walked as a screen reader hears them.
//
// What this proves is the road through the application with networks of the real sizes and formats; the
// random weights tell no real voices apart, so it says nothing of how well real weights separate them.
#include <gtest/gtest.h>
#include <unistd.h>
#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/media/PcmBuffer.h"
#include "platform/media/write/AudioFileWriter.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/app/model/HeldHelpers.h"
#include "tests/app/windows/AccessibleWalk.h"
#include "tests/app/windows/file/FileAreaOnDesktop.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/support/DiarizerModelSet.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TrainedModel.h"
#include "tests/support/TwoVoiceTalk.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using testsupport::clickElement;
using testsupport::pagesIn;
using testsupport::readAll;
using testsupport::waitForElement;
using testsupport::WalkedElement;

// What a screen reader would miss in the working panel of a job that runs: a step that is no list item, or
// whose state it does not hear (the word erledigt, läuft or ausstehend after its name; checked once done,
// busy while it runs), a step done after one to come, not exactly one running, the progress bar without
// its value, or anything silent. Empty when it hears it all.
std::vector<std::string> workingPanelFaults(const std::vector<testsupport::WalkedElement>& all) {
  std::vector<std::string> faults = testsupport::silentElements(all);
  const std::map<std::string, int> order = {{"erledigt", 0}, {"läuft", 1}, {"ausstehend", 2}};
  int last = 0;
  int running = 0;
  for (const char* name :
       {"Datei lesen", "Text erkennen, Stück für Stück an den Pausen", "Stimmen trennen", "Seite speichern"}) {
    const testsupport::WalkedElement* step = testsupport::find(all, "list item", name);
    if (step == nullptr) {
      faults.push_back(std::string("no step \"") + name + "\"");
      continue;
    }
    const auto state = order.find(step->description);
    if (state == order.end()) {
      faults.push_back(step->path + ": no state heard (\"" + step->description + "\")");
      continue;
    }
    if (step->checked != (state->second == 0)) faults.push_back(step->path + ": checked does not say it is done");
    if (step->busy != (state->second == 1)) faults.push_back(step->path + ": busy does not say it runs");
    if (state->second < last) faults.push_back(step->path + ": " + state->first + " after a step to come");
    last = std::max(last, state->second);
    running += state->second == 1 ? 1 : 0;
  }
  if (running != 1) faults.push_back(std::to_string(running) + " steps running");
  const testsupport::WalkedElement* bar = testsupport::find(all, "progress bar", "Fortschritt");
  if (bar == nullptr || !bar->value || *bar->value < 0 || *bar->value > 100) {
    faults.push_back("no progress bar \"Fortschritt\" with a value from 0 to 100");
  }
  return faults;
}

// The test's own connection to the desktop's display, for pictures of the application's window.
QGuiApplication& grabber(const testsupport::TestDesktop& desktop) {
  static QGuiApplication* app = [&desktop] {
    // The accessibility side points this process at the desktop's display and bus first.
    (void)testsupport::elementNamed(desktop, ::getpid(), "");
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    ::setenv("DISPLAY", desktop.display.c_str(), 1);
    static int argc = 1;
    static char name[] = "file_two_voices_test";
    static char* argv[] = {name, nullptr};
    return new QGuiApplication(argc, argv);
  }();
  return *app;
}

// Keeps a picture of the window in build/test/pictures/file, beside the folder of the test programs, to
// look at.
void keepPicture(const testsupport::TestDesktop& desktop, const std::string& window, const std::string& name) {
  QScreen* screen = grabber(desktop).primaryScreen();
  if (screen == nullptr || window.empty()) return;
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "pictures" / "file";
  fs::create_directories(folder);
  screen->grabWindow(std::stoul(window)).save(QString::fromStdString((folder / name).string()), "PNG");
}

TEST(FileTwoVoicesEndToEnd, ATalkOfTwoVoicesChosenInTheDialogIsNamedAndSavedWithTheName) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"two_voices_e2e"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  ASSERT_TRUE(model) << why;
  // Four turns of three recordings: each voice has enough words to count as a speaker of its own.
  const auto talk = testsupport::twoVoiceTalk(*model, 4, 3, why);
  ASSERT_TRUE(talk) << why;
  const fs::path wav = folder.path() / "Zwei Stimmen.wav";
  auto buffer = platform::media::PcmBuffer::fromChannels({16000, 1}, {talk->samples});
  ASSERT_TRUE(buffer);
  platform::media::writeAudioFile(wav, *buffer);
  // Where the application looks for the diarizer: its models folder in its data folder.
  if (!testsupport::installBalancedCommunitySet(folder.path() / "data" / "Kelvarra" / "Models", talk->samples, why)) {
    QUINDLE_FIXTURE_MISSING() << why;
  }

  // The window opens on its file area; the Markdown page is written beside the HTML one.
  rig.writeDefaults(R"({"mainTab": 1, "exportMarkdown": true})");
  rig.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  const std::string started = rig.start({});
  ASSERT_TRUE(started.empty()) << started;
  const testsupport::AppHome& home = rig.home;
  const int pid = rig.app->pid();

  // The engine helper is held from before the file is chosen until the working panel has been walked: the
  // job stays at its step however long the walk takes, so its running phase is a state the test holds,
  // not a moment it must catch before the job ends.
  testsupport::HeldHelpers held(pid);
  ASSERT_TRUE(held.holding()) << "no engine helper to hold\n" << home.tail(40);

  // The file dialog: its file name field has the focus; the path typed there and Return choose the file.
  const std::string chosen = testsupport::chooseInDialog(desktop, pid, wav);
  ASSERT_TRUE(chosen.empty()) << chosen << "\n" << home.tail(20);
  ASSERT_TRUE(home.waitForPrefix("file job STARTED: ")) << home.tail(40);
  EXPECT_EQ(home.count("file job STARTED: Zwei Stimmen.wav"), 1u) << home.tail(40);

  // The working panel with its four steps, while the job runs.
  EXPECT_TRUE(waitForElement(desktop, pid, "Datei lesen", std::chrono::seconds(10))) << home.tail(40);
  for (const char* step :
       {"Datei lesen", "Text erkennen, Stück für Stück an den Pausen", "Stimmen trennen", "Seite speichern"}) {
    EXPECT_TRUE(testsupport::elementNamed(desktop, pid, step)) << step;
  }
  // The same panel as a screen reader hears it: each step a list item saying its state, the steps done
  // before the one running before those to come, and the progress bar with its value. The panel may still
  // be filling in as the walk begins: the walk is taken again until one agrees.
  std::vector<WalkedElement> all;
  std::vector<WalkedElement> withSteps;
  const bool heard = testsupport::waitForWalk(
      desktop, pid,
      [&](const auto& walked) {
        if (testsupport::find(walked, "list item", "Datei lesen") != nullptr) withSteps = walked;
        return workingPanelFaults(walked).empty();
      },
      &all);
  EXPECT_TRUE(heard) << ::testing::PrintToString(workingPanelFaults(withSteps.empty() ? all : withSteps)) << "\n"
                     << testsupport::describe(withSteps.empty() ? all : withSteps);
  EXPECT_EQ(home.countPrefix("file job DONE: "), 0u) << "the job ended while its helper was held";
  const std::string window = testsupport::mainWindowOf(desktop, pid);
  keepPicture(desktop, window, "two_voices_1_working.png");
  held.release();

  ASSERT_TRUE(home.waitForPrefix("file job DONE: ", 1, testsupport::kFileJobDeadline)) << home.tail(40);
  EXPECT_EQ(home.countPrefix("file: speaker separation FAILED"), 0u) << home.tail(40);
  ASSERT_TRUE(waitForElement(desktop, pid, "Sprecher 1", std::chrono::seconds(10), "text")) << home.tail(40);

  // The user asks for two people and separates again (needed when one voice was heard); the hint then
  // says what that separation found, never again that one voice was heard and what to do about it.
  {
    const std::size_t pagesBefore = home.countPrefix("file page saved: ");
    ASSERT_TRUE(clickElement(desktop, pid, "Personen", "combo box") ||
                clickElement(desktop, pid, "automatisch", "combo box"))
        << home.tail(40);
    // The list opens on "automatisch"; the next entry is 2.
    ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "Down", "Return"}));
    ASSERT_TRUE(clickElement(desktop, pid, "Neu trennen", "push button")) << home.tail(40);
    ASSERT_TRUE(home.waitForPrefix("file job: re-separating voices with 2 people")) << home.tail(40);
    // The separation ends with the page without names written again and the button back.
    ASSERT_TRUE(home.waitForPrefix("file page saved: ", pagesBefore + 1, testsupport::kFileJobDeadline))
        << home.tail(40);
    EXPECT_EQ(home.countPrefix("re-separation FAILED"), 0u) << home.tail(40);
    const auto again = testsupport::elementNamed(desktop, pid, "Neu trennen", "push button");
    EXPECT_TRUE(again && again->enabled) << "the button still says the voices are being separated";
    const auto said = testsupport::waitForText(
        desktop, pid,
        [](const std::string& text) {
          return text.starts_with("Die neue Trennung hat ") ||
                 text.starts_with("Auch die neue Trennung für 2 Personen hat nur eine Stimme gefunden");
        },
        std::chrono::seconds(10));
    EXPECT_TRUE(said) << "the panel does not say what the new separation found\n"
                      << ::testing::PrintToString(testsupport::shownTexts(desktop, pid));
    for (const std::string& text : testsupport::shownTexts(desktop, pid)) {
      EXPECT_EQ(text.find("Waren es mehr Personen"), std::string::npos) << "the step just taken is advised: " << text;
    }
  }
  ASSERT_TRUE(waitForElement(desktop, pid, "Sprecher 2", std::chrono::seconds(10), "text"))
      << "the naming panel has no second speaker\n"
      << home.tail(40);
  EXPECT_FALSE(testsupport::elementNamed(desktop, pid, "Sprecher 3", "text"));

  // The naming panel as a screen reader hears it: nothing silent, the people's count by its name, and each
  // speaker a row of the list named by the speaker, holding the field for the speaker's name.
  all = testsupport::walkApplication(desktop, pid);
  const auto silent = testsupport::silentElements(all);
  EXPECT_TRUE(silent.empty()) << ::testing::PrintToString(silent) << "\n" << testsupport::describe(all);
  EXPECT_NE(testsupport::find(all, "combo box", "Personen"), nullptr) << testsupport::describe(all);
  for (const char* speaker : {"Sprecher 1", "Sprecher 2"}) {
    const auto row = testsupport::subtree(all, "list item", speaker);
    ASSERT_FALSE(row.empty()) << "no row \"" << speaker << "\"\n" << testsupport::describe(all);
    EXPECT_NE(testsupport::find(row, "text", speaker), nullptr) << testsupport::describe(row);
  }

  ASSERT_TRUE(clickElement(desktop, pid, "Sprecher 1", "text")) << home.tail(40);
  ASSERT_TRUE(testsupport::xdotool(desktop, {"key", "ctrl+a"}));
  // Letters of the test desktop's keyboard only: xdotool's stand-in keys for others do not always arrive.
  ASSERT_TRUE(testsupport::xdotool(desktop, {"type", "--delay", "20", "Anna Berger"}));
  keepPicture(desktop, window, "two_voices_2_naming.png");
  const std::size_t pagesBefore = home.countPrefix("file page saved: ");
  ASSERT_TRUE(clickElement(desktop, pid, "Mit Namen speichern", "push button")) << home.tail(40);
  ASSERT_TRUE(home.waitForPrefix("file page saved: ", pagesBefore + 1)) << home.tail(40);
  EXPECT_TRUE(waitForElement(desktop, pid, "Seite öffnen", std::chrono::seconds(10), "push button"))
      << "no saved panel";
  keepPicture(desktop, window, "two_voices_3_saved.png");

  const fs::path pagesFolder = folder.path() / "home" / "Tarnwick" / "Transkripte";
  const auto named = pagesIn(pagesFolder, "_mit_namen.html");
  ASSERT_EQ(named.size(), 1u) << home.tail(40);
  const auto markdown = pagesIn(pagesFolder, "_mit_namen.md");
  ASSERT_EQ(markdown.size(), 1u) << home.tail(40);
  for (const fs::path& page : {named.front(), markdown.front()}) {
    SCOPED_TRACE(page.filename().string());
    const std::string text = readAll(page);
    EXPECT_NE(text.find("Anna Berger"), std::string::npos) << "the page lacks the typed name\n"
                                                           << text << home.tail(30);
    EXPECT_NE(text.find("Sprecher 2"), std::string::npos) << "the page lacks the unnamed second speaker";
    EXPECT_EQ(text.find("Sprecher 1"), std::string::npos) << "the first speaker is not called by the name";
  }
  const auto entries = rig.history();
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries.front().kind, History::Kind::file);
  EXPECT_EQ(entries.front().source.value_or(""), "Zwei Stimmen.wav");
  EXPECT_TRUE(rig.app->isRunning());
}

}  // namespace
}  // namespace quindle::app
