// What the file area says about a job's result, end to end with the real application and its engine helper
// (the trained test checkpoint as the speech model), files chosen in the file dialog as a user chooses
// them: a file in which nothing is recognised ends saying so, with no empty page; two files of one name,
// converted one after the other, keep a page each, and no page of another job is ever written over.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/foundation/dates/DateFormat.h"
#include "platform/media/PcmBuffer.h"
#include "platform/media/write/AudioFileWriter.h"
#include "tests/app/AppDesktop.h"
#include "tests/app/DictatingApp.h"
#include "tests/app/windows/file/FileAreaOnDesktop.h"
#include "tests/desktop/support/Accessibility.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TrainedModel.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using testsupport::clickElement;
using testsupport::pagesIn;
using testsupport::readAll;
using testsupport::waitForElement;

void writeWav(const fs::path& file, std::vector<float> samples) {
  auto buffer = platform::media::PcmBuffer::fromChannels({16000, 1}, {std::move(samples)});
  ASSERT_TRUE(buffer);
  platform::media::writeAudioFile(file, *buffer);
}

// Held-out recordings the reference decoder found words in, with a second of quiet after each, up to
// about `seconds`.
std::vector<float> talk(const testsupport::TrainedModel& model, int seconds) {
  std::vector<float> out;
  for (const testsupport::HeldOut& item : model.heldOut()) {
    if (item.referenceHypothesis.find_first_not_of(' ') == std::string::npos) continue;
    const std::vector<float> samples = model.audio(item);
    out.insert(out.end(), samples.begin(), samples.end());
    out.insert(out.end(), 16000, 0.0f);
    if (out.size() >= static_cast<std::size_t>(seconds) * 16000) break;
  }
  return out;
}

TEST(FileResultsEndToEnd, AFileInWhichNothingIsRecognisedSaysSoAndLeavesNoPage) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"file_nothing_e2e"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  const fs::path silence = folder.path() / "Stille.wav";
  writeWav(silence, std::vector<float>(8 * 16000, 0.0f));
  rig.writeDefaults(R"({"mainTab": 1})");
  rig.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  const std::string started = rig.start({});
  ASSERT_TRUE(started.empty()) << started;
  const testsupport::AppHome& home = rig.home;
  const int pid = rig.app->pid();

  const std::string chosen = testsupport::chooseInDialog(desktop, pid, silence);
  ASSERT_TRUE(chosen.empty()) << chosen << "\n" << home.tail(20);
  ASSERT_TRUE(home.waitForPrefix("file job DONE: ", 1, testsupport::kFileJobDeadline)) << home.tail(40);
  ASSERT_EQ(home.countPrefix("file job DONE: 0 lines"), 1u) << "the silence was heard as words\n" << home.tail(40);

  EXPECT_TRUE(waitForElement(desktop, pid, "In der Aufnahme wurde keine Sprache erkannt.", std::chrono::seconds(10)))
      << ::testing::PrintToString(testsupport::shownTexts(desktop, pid));
  const auto texts = testsupport::shownTexts(desktop, pid);
  for (const std::string& text : texts) {
    EXPECT_EQ(text.find("bereit zum Lesen"), std::string::npos) << "nothing recognised reads as a result";
    EXPECT_NE(text, "Seite öffnen") << "an empty page is offered";
  }
  EXPECT_TRUE(pagesIn(folder.path() / "home" / "Tarnwick" / "Transkripte").empty());
  EXPECT_TRUE(rig.app->isRunning());
}

// "Vortrag lang.mp4" and then "Vortrag lang.wav" in the same minute made the same page name, and the second
// page took the first one's place. Here the two files of one name are converted one after the other, and
// pages of that name from elsewhere wait under the names of the coming minutes, so that each job finds its
// name taken whatever minute it ends in.
TEST(FileResultsEndToEnd, PagesOfOneNameNeverReplaceAnotherPage) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing::TempFolder folder{"file_same_stem_e2e"};
  testsupport::DictatingApp rig(desktop, folder.path());
  if (!rig.missing().empty()) QUINDLE_FIXTURE_MISSING() << rig.missing();
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  ASSERT_TRUE(model) << why;
  const fs::path first = folder.path() / "Vortrag lang.wav", second = folder.path() / "Vortrag lang.WAV";
  writeWav(first, talk(*model, 12));
  writeWav(second, talk(*model, 6));

  const fs::path pagesFolder = folder.path() / "home" / "Tarnwick" / "Transkripte";
  fs::create_directories(pagesFolder);
  std::map<fs::path, std::string> foreign;
  const auto now = std::chrono::system_clock::now();
  for (int minute = -1; minute < 30; ++minute) {
    const std::string stamp =
        platform::dates::formatPattern(now + std::chrono::minutes(minute), "yyyy-MM-dd_HH-mm", "en");
    const fs::path page = pagesFolder / (stamp + "_Vortrag lang_ohne_namen.html");
    foreign[page] = "<html><body>Seite eines anderen " + stamp + "</body></html>";
    std::ofstream(page) << foreign[page];
  }

  rig.writeDefaults(R"({"mainTab": 1})");
  rig.environment["QT_LINUX_ACCESSIBILITY_ALWAYS_ON"] = "1";
  const std::string started = rig.start({});
  ASSERT_TRUE(started.empty()) << started;
  const testsupport::AppHome& home = rig.home;
  const int pid = rig.app->pid();

  std::size_t done = 0;
  for (const fs::path& file : {first, second}) {
    SCOPED_TRACE(file.filename().string());
    const std::string chosen = testsupport::chooseInDialog(desktop, pid, file);
    ASSERT_TRUE(chosen.empty()) << chosen << "\n" << home.tail(20);
    ASSERT_TRUE(home.waitForPrefix("file job DONE: ", ++done, testsupport::kFileJobDeadline)) << home.tail(40);
    // Naming panel or saved panel: either way the next file comes after "Nächste Datei".
    if (clickElement(desktop, pid, "Ohne Namen lassen", "push button")) {
      ASSERT_TRUE(waitForElement(desktop, pid, "Nächste Datei", std::chrono::seconds(10), "push button"));
    }
    ASSERT_TRUE(clickElement(desktop, pid, "Nächste Datei", "push button")) << home.tail(40);
    ASSERT_TRUE(waitForElement(desktop, pid, "Datei wählen …", std::chrono::seconds(10), "push button"));
  }
  ASSERT_EQ(home.countPrefix("file job DONE: 0 lines"), 0u) << "a talk with no words: nothing to compare\n"
                                                            << home.tail(40);

  for (const auto& [page, text] : foreign) {
    EXPECT_EQ(readAll(page), text) << page.filename() << " was written over";
  }
  const auto pages = pagesIn(pagesFolder, "_ohne_namen.html");
  ASSERT_EQ(pages.size(), foreign.size() + 2) << home.tail(40);
  std::vector<std::string> written;
  for (const fs::path& page : pages) {
    if (!foreign.contains(page)) written.push_back(readAll(page));
  }
  ASSERT_EQ(written.size(), 2u);
  EXPECT_NE(written[0], written[1]) << "one job's page stands twice";
  for (const std::string& page : written) EXPECT_NE(page.find("Transkript: Vortrag lang"), std::string::npos);
  EXPECT_TRUE(rig.app->isRunning());
}

}  // namespace
}  // namespace quindle::app
