// The file area on Qt's offscreen platform over a file job model with a scripted runner: which panel each
// stage shows, drops and the dialog's choice, refused files, the meeting clock, the step rows, the saved
// panel's buttons and the cancel dialog.
#include "app/windows/file/FileArea.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <QApplication>
#include <QDropEvent>
#include <QFileDialog>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>

#include <cstdio>
#include <fstream>
#include <optional>

#include "app/theme/SharedControls.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/file/DropPanel.h"
#include "app/windows/file/DroppedFile.h"
#include "app/windows/file/FailedPanel.h"
#include "app/windows/file/MeetingPanel.h"
#include "app/windows/file/SavedPanel.h"
#include "app/windows/file/StepRow.h"
#include "app/windows/file/WindowText.h"
#include "app/windows/file/WorkingPanel.h"
#include "app/windows/file/chooser/QtFileChooser.h"
#include "tests/app/ReachableCopy.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/file/ScriptedFileJob.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
using Stage = FileJobModel::Stage;
using testing_file::transcriptOf;

// Answers the dialog with the file the test sets, or leaves it unanswered.
struct AnsweringChooser final : FileChooser {
  // Left empty, it stands for a dialog the user cancels: choose() then returns without ever
  // calling back.
  std::optional<fs::path> answer;
  // Counted before the answer is looked at, so an unanswered request is seen too.
  int asked = 0;
  void choose(Chosen chosen) override {
    ++asked;
    // The callback runs inside choose() itself, unlike Qt's dialog, which answers after choose()
    // has returned.
    if (answer) chosen(*answer);
  }
};

class FileAreaTest : public ::testing::Test {
 protected:
  // Qt allows no widget before a QApplication exists, so this has to run before a test body builds
  // its first area or window.
  FileAreaTest() { testing_field::qtApp(); }

  // The services hold a pointer to `chooser` and lambdas over `this`, so an area must not outlive
  // the fixture. Tests keep it in a local, which is destroyed before the fixture's members. `now`
  // is read afresh at each call, which lets a test move time by changing the member.
  std::unique_ptr<FileArea> makeArea() {
    return std::make_unique<FileArea>(
        *f.job, FileAreaServices{.chooser = &chooser,
                                 .openPage = [this](const fs::path& p) { opened.push_back(p); },
                                 .revealPage = [this](const fs::path& p) { revealed.push_back(p); },
                                 .log = [this](std::string_view line) { logs.emplace_back(line); },
                                 .now = [this] { return now; }});
  }
  // A function that returns a value cannot use ASSERT, so a wrong panel is recorded as a failure
  // and null comes back. The area replaces its panel when the stage changes; fetch the pointer
  // again after such a change instead of keeping it.
  template <class Panel>
  Panel* shown(const FileArea& area) {
    auto* panel = dynamic_cast<Panel*>(area.panel());
    EXPECT_NE(panel, nullptr);
    return panel;
  }
  // Starts a job on `name` and lets it end with `t`.
  void finishJob(FileArea& area, const std::string& name, const core::Transcript& t) {
    // Taken before the start, so that the helper also works for a second job in one test: with one
    // earlier run it waits for the second call.
    const std::size_t before = f.runs.count();
    area.startFile(f.audioFile(name));
    ASSERT_TRUE(f.runs.waitForCalls(before + 1));
    f.runs.finish(t);
    // Any stage but working ends the wait, and a failing ASSERT leaves only this helper, so the
    // caller still has to check which stage was reached.
    ASSERT_TRUE(f.settle([&] { return f.job->stage.get().kind != Stage::Kind::working; }));
  }

  testing_file::ScriptedFileJob f;
  AnsweringChooser chooser;
  std::vector<fs::path> opened, revealed;
  std::vector<std::string> logs;
  // Stands still unless a test moves it, which makes the clock readings exact.
  FileJobModel::Date now = std::chrono::system_clock::now();
};

TEST(FilePanelChoice, AMeetingCoversEveryStage) {
  struct Case {
    Stage stage;
    FilePanel alone;
  };
  // Each stage is asked for twice, without and with a meeting. A stage added to the model is
  // checked here only once it gets a row.
  const Case cases[] = {{Stage::idle(), FilePanel::drop},
                        {Stage::working(), FilePanel::working},
                        {Stage::naming(), FilePanel::naming},
                        {Stage::saved(), FilePanel::saved},
                        {Stage::failed("x"), FilePanel::failed}};
  for (const Case& c : cases) {
    EXPECT_EQ(choosePanel(c.stage, false), c.alone);
    EXPECT_EQ(choosePanel(c.stage, true), FilePanel::meeting);
  }
}

TEST(FilePanelChoice, MeetingClock) {
  const FileJobModel::Date start = std::chrono::system_clock::now();
  struct Case {
    long long seconds;
    const char* shown;
  };
  // 3600 + 2 * 60 + 5 = 3725 seconds read "1:02:05": hours are not padded, minutes and seconds
  // take two digits. With -30 the start lies after the present, as when the system clock was set
  // back, and the reading stays at zero instead of going negative.
  for (const Case& c : {Case{0, "0:00:00"}, Case{3600 + 2 * 60 + 5, "1:02:05"}, Case{10 * 3600, "10:00:00"},
                        Case{59, "0:00:59"}, Case{-30, "0:00:00"}}) {
    // A fraction of a second more never shows before the next whole second.
    const auto at = start + std::chrono::seconds(c.seconds) + std::chrono::milliseconds(400);
    EXPECT_EQ(meetingClock(start, at), c.shown) << c.seconds;
  }
  // Without a start there is nothing to count from, and the clock reads zero.
  EXPECT_EQ(meetingClock(std::nullopt, start), "0:00:00");
}

TEST(FilePanelChoice, StepRows) {
  // Each pair is {done, active}. At step n the rows before n are done, row n is active and the
  // later ones are neither, so step 2 gives done, done, active, neither.
  const std::array<std::pair<bool, bool>, 4> step0{{{false, true}, {false, false}, {false, false}, {false, false}}};
  const std::array<std::pair<bool, bool>, 4> step2{{{true, false}, {true, false}, {false, true}, {false, false}}};
  const std::array<std::pair<bool, bool>, 4> step3{{{true, false}, {true, false}, {true, false}, {false, true}}};
  // Step 9 lies past the four rows: the first three are done as at step 3, but the last is neither
  // active nor done.
  const std::array<std::pair<bool, bool>, 4> step9{{{true, false}, {true, false}, {true, false}, {false, false}}};
  for (const auto& [step, want] :
       {std::pair{0, step0}, std::pair{2, step2}, std::pair{3, step3}, std::pair{9, step9}}) {
    const auto rows = stepRows(step);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(rows[i].done, want[i].first) << "step " << step << " row " << i;
      EXPECT_EQ(rows[i].active, want[i].second) << "step " << step << " row " << i;
    }
  }
}

TEST_F(FileAreaTest, EachStageShowsItsPanelAndAMeetingCoversThem) {
  auto area = makeArea();
  EXPECT_EQ(area->panelKind(), FilePanel::drop);
  shown<DropPanel>(*area);
  struct Case {
    Stage stage;
    FilePanel panel;
  };
  // The area opens on the drop panel, so idle comes last: that way every row is a real change of
  // stage.
  for (const Case& c : {Case{Stage::saved(), FilePanel::saved}, Case{Stage::failed("kaputt"), FilePanel::failed},
                        Case{Stage::working(), FilePanel::working}, Case{Stage::naming(), FilePanel::naming},
                        Case{Stage::idle(), FilePanel::drop}}) {
    f.job->stage.set(c.stage);
    EXPECT_EQ(area->panelKind(), c.panel);
    // The meeting covers the stage without replacing it: once its start is cleared, the panel of
    // the unchanged stage has to come back. No events are processed in between, so the area must
    // switch within set() itself.
    f.job->meetingStartedAt.set(now);
    EXPECT_EQ(area->panelKind(), FilePanel::meeting);
    shown<MeetingPanel>(*area);
    f.job->meetingStartedAt.set(std::nullopt);
    EXPECT_EQ(area->panelKind(), c.panel);
  }
  // Another failure text is another panel.
  f.job->stage.set(Stage::failed("eins"));
  // The kind stays failed and only the text differs, so an area that compared kinds alone would go
  // on showing "eins".
  f.job->stage.set(Stage::failed("zwei"));
  EXPECT_EQ(shown<FailedPanel>(*area)->message(), "zwei");
}

TEST_F(FileAreaTest, ADropOfThreeFilesStartsTheFirst) {
  auto area = makeArea();
  const fs::path first = f.audioFile("erste Datei ä.mp3");
  QList<QUrl> urls{QUrl::fromLocalFile(QString::fromStdString(first.string())),
                   QUrl::fromLocalFile(QString::fromStdString(f.audioFile("zwei.wav").string())),
                   QUrl::fromLocalFile(QString::fromStdString(f.audioFile("drei.m4a").string()))};
  // Through the drop zone's events, as a drag from a file manager arrives.
  auto* zone = shown<DropPanel>(*area)->zone();
  // Drag events keep a bare pointer to their MIME data, so it has to outlive both events.
  QMimeData mime;
  mime.setUrls(urls);
  QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // sendEvent delivers at once and returns after the zone has handled the event, so acceptance and
  // hovering can be read on the next lines.
  QCoreApplication::sendEvent(zone, &enter);
  EXPECT_TRUE(enter.isAccepted());
  EXPECT_TRUE(zone->hovering());
  QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(zone, &dropped);
  EXPECT_TRUE(dropped.isAccepted());
  EXPECT_FALSE(zone->hovering());
  // Lets anything the drop left in the event queue run before the test waits for the runner.
  QCoreApplication::processEvents();
  ASSERT_TRUE(f.runs.waitForCalls(1));
  EXPECT_EQ(f.runs.callAt(0).url, first);
  EXPECT_EQ(area->panelKind(), FilePanel::working);
  EXPECT_EQ(shown<WorkingPanel>(*area)->fileNameText(), "erste Datei ä.mp3");
  // A second drop while the job works changes nothing.
  area->drop(urls.mid(1));
  // The two remaining files have endings an idle area would take, so it is the running job that
  // keeps the count at 1.
  EXPECT_EQ(f.runs.count(), 1u);
  EXPECT_EQ(f.job->fileName.get(), "erste Datei ä.mp3");
}

TEST_F(FileAreaTest, AFileManagersPercentEncodedURLsNameTheFile) {
  const fs::path file = f.audioFile("Gespräch mit Jürgen 東京.ogg");
  QMimeData mime;
  const QString encoded = QUrl::fromLocalFile(QString::fromStdString(file.string())).toEncoded();
  // Raw text/uri-list data, in which each line ends in CRLF, makes urls() parse the encoded form
  // as it would for another program's drag; setUrls would hand over ready-made URLs. "東" travels
  // as %E6%9D%B1 and has to come back as one letter.
  mime.setData("text/uri-list", (encoded + "\r\n").toUtf8());
  // Guards the premise: without an encoded space in the URL the test would show nothing about
  // decoding.
  ASSERT_TRUE(encoded.contains("%20"));
  const DropResult result = droppedFile(mime.urls());
  ASSERT_TRUE(std::holds_alternative<fs::path>(result));
  EXPECT_EQ(std::get<fs::path>(result), file);
}

TEST_F(FileAreaTest, RefusedDropsAndFilesSayWhy) {
  auto area = makeArea();
  // Its name ends like an audio file, so a check of the ending alone would let the folder through.
  const fs::path folder = f.folder / "Ordner.mp3";
  fs::create_directories(folder);
  const fs::path fifo = f.folder / "rohr.wav";
  // Opening a FIFO for reading blocks until a writer comes, so it has to be refused by its type; a
  // check that simply opened it would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path empty = f.folder / "leer.mp3";
  std::ofstream(empty).close();
  const fs::path text = f.audioFile("notizen.txt");
  struct Case {
    QUrl url;
    std::string contains;
  };
  // The brackets in the first three messages tell what was dropped instead: the ending, "Ordner"
  // for a folder, or the URL's scheme. The other three files have accepted endings and fail on
  // what lies on the disk.
  const Case cases[] = {
      {QUrl::fromLocalFile(QString::fromStdString(text.string())), "Audio- oder Videodatei (txt)"},
      {QUrl::fromLocalFile(QString::fromStdString(folder.string())), "Audio- oder Videodatei (Ordner)"},
      {QUrl("https://example.org/a.mp3"), "Audio- oder Videodatei (https)"},
      {QUrl::fromLocalFile(QString::fromStdString((f.folder / "weg.mp3").string())), "nicht mehr da: weg.mp3"},
      {QUrl::fromLocalFile(QString::fromStdString(fifo.string())), "keine gewöhnliche Datei"},
      {QUrl::fromLocalFile(QString::fromStdString(empty.string())), "leer: leer.mp3"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url.toString().toStdString());
    area->drop({c.url});
    // Has to be an ASSERT: the lines below use the failed panel, which exists only in this stage.
    ASSERT_EQ(f.job->stage.get().kind, Stage::Kind::failed);
    EXPECT_NE(f.job->stage.get().text.find(c.contains), std::string::npos) << f.job->stage.get().text;
    EXPECT_NE(shown<FailedPanel>(*area)->message().toStdString().find(c.contains), std::string::npos);
    // "Zurück" returns to the drop panel, and the area takes the next file.
    shown<FailedPanel>(*area)->backButton()->click();
    EXPECT_EQ(area->panelKind(), FilePanel::drop);
  }
  // Checked after all the rows: none of the refused files may have reached the runner.
  EXPECT_EQ(f.runs.count(), 0u);
}

// This program's one case run again as nobody (setpriv drops the user, its groups and every capability),
// from a copy nobody can reach wherever the clone lies, with its output; the copy's failure or nullopt
// when it could not be started.
std::optional<std::string> runAsNobody(const std::string& testName) {
  const testsupport::ReachableCopy copy;
  // The reason is returned as if it were the child's output. The caller finds no passed test in it
  // and prints it.
  if (!copy.why().empty()) return "no copy of the test program for nobody: " + copy.why();
  // The variables are set outside setpriv and inherited through it; stderr is merged so that a
  // message from setpriv or the shell lands in the returned text.
  const std::string command = "env " + copy.environment() +
                              " setpriv --reuid=65534 --regid=65534 --clear-groups --inh-caps=-all '" +
                              copy.program().string() + "' --gtest_filter=" + testName + " 2>&1";
  // Null means that the shell itself could not be started. If the shell finds no setpriv, popen
  // still succeeds, and the error shows in the text and the exit status.
  FILE* out = ::popen(command.c_str(), "r");
  if (out == nullptr) return std::nullopt;
  std::string text;
  char chunk[4096];
  // Reads to the end of the output before pclose, so the child can neither stall on a full pipe
  // nor lose its reader. A last short chunk is appended with its own length.
  for (std::size_t n; (n = std::fread(chunk, 1, sizeof chunk, out)) > 0;) text.append(chunk, n);
  const int status = ::pclose(out);
  // The number is the raw wait status, not the exit code: exit code 1 appears as 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) text += "\n(exit status " + std::to_string(status) + ")";
  return text;
}

// A file that can no longer be read is refused with a message naming it. Root reads every file whatever
// its mode, and CI runs as root: there the case runs in a child as nobody, and passes only when the child
// ran it and it passed.
TEST_F(FileAreaTest, AFileThatCannotBeReadIsRefusedByName) {
  // Must match this test's own suite and name: it is both the child's filter and the text looked
  // for in its output.
  const std::string name = "FileAreaTest.AFileThatCannotBeReadIsRefusedByName";
  // The child no longer runs as root, so it skips this branch and does not start a child of its
  // own.
  if (::geteuid() == 0) {
    const auto child = runAsNobody(name);
    ASSERT_TRUE(child) << "setpriv could not be started";
    // The exit status alone is not enough, since a run that skipped the test can end with 0 as
    // well; the OK line shows that it ran and passed.
    EXPECT_NE(child->find("[       OK ] " + name), std::string::npos) << *child;
    EXPECT_NE(child->find("[  PASSED  ] 1 test."), std::string::npos) << *child;
    return;
  }
  auto area = makeArea();
  const fs::path locked = f.audioFile("zu.mp3");
  // The mode is taken away after the file has been written; its owner can no longer open it,
  // though it is there, not empty and has an accepted ending.
  fs::permissions(locked, fs::perms::none);
  ASSERT_FALSE(std::ifstream(locked).is_open()) << "the file is readable: the case proves nothing";
  area->startFile(locked);
  ASSERT_EQ(f.job->stage.get().kind, Stage::Kind::failed);
  EXPECT_NE(f.job->stage.get().text.find("lässt sich nicht lesen: zu.mp3"), std::string::npos)
      << f.job->stage.get().text;
  EXPECT_NE(shown<FailedPanel>(*area)->message().toStdString().find("nicht lesen"), std::string::npos);
  EXPECT_EQ(f.runs.count(), 0u);
}

TEST_F(FileAreaTest, TheDialogsChoiceStartsAJobAndCancellingDoesNothing) {
  auto area = makeArea();
  // No answer is set yet, so this click plays the cancelled dialog: asked once, no job, same
  // panel.
  shown<DropPanel>(*area)->chooseButton()->click();
  EXPECT_EQ(chooser.asked, 1);
  EXPECT_EQ(area->panelKind(), FilePanel::drop);
  chooser.answer = f.audioFile("gewählt.flac");
  shown<DropPanel>(*area)->chooseButton()->click();
  ASSERT_TRUE(f.runs.waitForCalls(1));
  EXPECT_EQ(f.runs.callAt(0).url, *chooser.answer);
}

// Qt's dialog is a window of its own: on a dark desktop it is dark like the window it opens from, and it
// follows the appearance of that window, light again in a light one.
TEST_F(FileAreaTest, TheQtDialogTakesTheAppearanceOfItsWindow) {
  for (const Appearance look : {Appearance::dark, Appearance::light}) {
    SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
    QWidget window;
    setWindowAppearance(window, look);
    QtFileChooser qtChooser(&window);
    // choose() returns with the dialog still open, which is why dialog() can be inspected right
    // after it.
    qtChooser.choose([](const fs::path&) {});
    QFileDialog* dialog = qtChooser.dialog();
    ASSERT_NE(dialog, nullptr);
    // Lightness runs from 0 to 255, so 128 splits dark from light. Window is the dialog's
    // background and Base that of its lists and fields; either could stay light without the other.
    EXPECT_EQ(dialog->palette().color(QPalette::Window).lightness() < 128, look == Appearance::dark);
    EXPECT_EQ(dialog->palette().color(QPalette::Base).lightness() < 128, look == Appearance::dark);
    EXPECT_EQ(appearanceOf(*dialog), look);
  }
}

TEST_F(FileAreaTest, TheQtDialogIsTitledFilteredAndAnswersWithoutBlocking) {
  QWidget parent;
  QtFileChooser qtChooser(&parent);
  std::vector<fs::path> chosen;
  qtChooser.choose([&](const fs::path& p) { chosen.push_back(p); });
  QFileDialog* dialog = qtChooser.dialog();
  ASSERT_NE(dialog, nullptr);
  EXPECT_EQ(dialog->windowTitle(), "Audiodatei wählen");
  EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
  const QString filter = dialog->nameFilters().join("|");
  // The characters around the pattern make it match whole: "(*.mp3 " or " *.mp3 ". As a space must
  // follow, an ending that stood last before the closing bracket would fail.
  for (const std::string_view e : FileJobModel::acceptedExtensions) {
    EXPECT_TRUE(filter.contains(QString::fromStdString(" *." + std::string(e) + " ")) ||
                filter.contains(QString::fromStdString("(*." + std::string(e) + " ")))
        << e;
  }
  EXPECT_TRUE(filter.contains("*.MP3"));
  const fs::path file = f.audioFile("antwort.mp3");
  // Emits the dialog's own signal instead of working its widgets; the callback has run by the time
  // emit returns.
  emit dialog->fileSelected(QString::fromStdString(file.string()));
  EXPECT_EQ(chosen, std::vector<fs::path>{file});
}

// While a meeting records, each source shows how loud it is: a microphone that hears nothing is seen then.
TEST_F(FileAreaTest, TheMeetingPanelsMetersFollowEachSource) {
  auto area = makeArea();
  f.job->startMeeting();
  auto* meeting = shown<MeetingPanel>(*area);
  ASSERT_NE(f.job->meetingLevels(), nullptr);
  EXPECT_EQ(meeting->microphoneMeter()->accessibleName(), "Mikrofon");
  EXPECT_EQ(meeting->systemSoundMeter()->accessibleName(), "Ton des Computers");
  f.levels->microphone = 0.8f;
  // The test calls showLevels() itself, so each call is one known step of the meter and no timer
  // decides the result.
  meeting->showLevels();
  // 0.8f widened to double is not 0.8, hence the float comparison. 0.5 is exact in binary, so the
  // other meter can be compared with EXPECT_EQ.
  EXPECT_FLOAT_EQ(meeting->microphoneMeter()->value(), 0.8);
  EXPECT_EQ(meeting->systemSoundMeter()->value(), 0.0);
  f.levels->microphone = 0;
  f.levels->systemSound = 0.5f;
  meeting->showLevels();
  EXPECT_EQ(meeting->systemSoundMeter()->value(), 0.5);
  // One step after the sound ends the meter must lie strictly between 0 and 0.8: it sinks
  // gradually and neither holds its value nor drops straight to zero.
  EXPECT_LT(meeting->microphoneMeter()->value(), 0.8) << "a source gone silent falls";
  EXPECT_GT(meeting->microphoneMeter()->value(), 0.0) << "a pause between two blocks is no silence";
  // The fall has to arrive at exactly 0 within these steps; a value that merely shrank by a factor
  // would still be above it.
  for (int i = 0; i < 20; ++i) meeting->showLevels();
  EXPECT_EQ(meeting->microphoneMeter()->value(), 0.0);
  f.job->stopMeeting();
}

TEST_F(FileAreaTest, TheMeetingPanelsClockAndNote) {
  auto area = makeArea();
  f.job->meetingStartedAt.set(now);
  auto* meeting = shown<MeetingPanel>(*area);
  EXPECT_EQ(meeting->clockText(), "0:00:00");
  EXPECT_FALSE(meeting->noteShown());
  // Moves the fixture's clock, which the area reads through its `now` service; the label changes
  // with the tick() that follows.
  now += std::chrono::seconds(3600 + 2 * 60 + 5);
  meeting->tick();
  EXPECT_EQ(meeting->clockText(), "1:02:05");
  f.job->meetingNote.set("Nur dein Mikrofon wird aufgenommen: der Ton des Computers ist stumm");
  EXPECT_TRUE(meeting->noteShown());
}

// A meeting's job is the meeting's, not its mix "meeting.caf": its title names it and its first step
// reads the recording, not a file.
TEST_F(FileAreaTest, AMeetingsJobIsTitledAndStepsAsAMeeting) {
  auto area = makeArea();
  f.job->startMeeting();
  f.job->stopMeeting();
  ASSERT_TRUE(f.settle([&] { return f.runs.count() == 1; }));
  ASSERT_TRUE(f.job->convertsMeeting());
  auto* working = shown<WorkingPanel>(*area);
  EXPECT_TRUE(working->fileNameText().startsWith("Meeting vom ")) << working->fileNameText().toStdString();
  EXPECT_FALSE(working->fileNameText().contains("caf"));
  // A file's job shows "Datei wird gelesen …" at the same step.
  EXPECT_EQ(working->stepText(), "Aufnahme wird gelesen …");
  EXPECT_EQ(working->rows()[0]->state().text, "Aufnahme lesen");
  f.runs.finish(transcriptOf({"Guten", "Tag."}, 1));
  // The page without names is already saved when the naming stage begins, so leaving the names out
  // loses nothing.
  ASSERT_TRUE(f.settle([&] { return f.job->stage.get().kind == Stage::Kind::naming; }));
  ASSERT_TRUE(f.job->savedWithoutNames.get());
  const std::string page = f.job->savedWithoutNames.get()->filename().string();
  EXPECT_TRUE(page.ends_with("_Meeting_ohne_namen.html")) << page;
}

TEST_F(FileAreaTest, TheWorkingPanelFollowsTheModel) {
  auto area = makeArea();
  area->startFile(f.audioFile("lang.mp3"));
  ASSERT_TRUE(f.runs.waitForCalls(1));
  auto* working = shown<WorkingPanel>(*area);
  EXPECT_EQ(working->stepText(), "Datei wird gelesen …");
  for (int step : {0, 2, 3}) {
    f.job->step.set(step);
    // stepRows serves as the expectation here because its own values are pinned down in the
    // StepRows test; this one checks that the widgets follow it.
    const auto want = stepRows(step);
    for (std::size_t i = 0; i < 4; ++i) {
      EXPECT_EQ(working->rows()[i]->state(), want[i]);
      EXPECT_EQ(working->rows()[i]->symbol(), want[i].done ? "emblem-ok" : want[i].active ? "circle-dotted" : "circle");
    }
  }
  f.job->fraction.set(0.45);
  f.job->remainingText.set("noch etwa 3 Minuten");
  EXPECT_DOUBLE_EQ(working->barValue(), 0.45);
  EXPECT_EQ(working->remainingText(), "noch etwa 3 Minuten");
}

TEST_F(FileAreaTest, TheCancelDialogAsksThenStopsTheJobAndLogs) {
  auto area = makeArea();
  area->startFile(f.audioFile("lang.mp3"));
  ASSERT_TRUE(f.runs.waitForCalls(1));
  auto* working = shown<WorkingPanel>(*area);
  // The click returns while the question is still open, so the test can read the box and press its
  // buttons.
  working->cancelButton()->click();
  QMessageBox* box = working->confirmation();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->text(), "Umwandlung wirklich abbrechen?");
  EXPECT_EQ(box->informativeText(),
            "Bereits fertige Abschnitte bleiben gespeichert und werden beim nächsten Versuch übernommen.");
  // Captures `box` by reference, so after the second click on cancel it searches the new dialog,
  // not the closed one.
  auto button = [&](const char* text) -> QAbstractButton* {
    for (QAbstractButton* b : box->buttons()) {
      if (b->text() == text) return b;
    }
    return nullptr;
  };
  // "Weiter umwandeln" closes the dialog and the job goes on.
  ASSERT_NE(button("Weiter umwandeln"), nullptr);
  button("Weiter umwandeln")->click();
  QCoreApplication::processEvents();
  EXPECT_FALSE(f.runs.callAt(0).stop.stop_requested());
  EXPECT_TRUE(logs.empty());
  EXPECT_EQ(area->panelKind(), FilePanel::working);

  working->cancelButton()->click();
  box = working->confirmation();
  ASSERT_NE(box, nullptr);
  button("Abbrechen")->click();
  // The request reaches the runner's stop token within the click; the job itself ends later.
  EXPECT_TRUE(f.runs.callAt(0).stop.stop_requested());
  EXPECT_EQ(logs, std::vector<std::string>{"file job cancel requested (finished blocks stay saved for the next try)"});
  // The panel stays until the job has stopped; then the model sets idle.
  EXPECT_EQ(area->panelKind(), FilePanel::working);
  ASSERT_TRUE(f.settle([&] { return f.job->stage.get().kind == Stage::Kind::idle; }));
  EXPECT_EQ(area->panelKind(), FilePanel::drop);
}

TEST_F(FileAreaTest, SavedPanelsPageButtonsNeedAKnownPageAndPreferTheOneWithNames) {
  auto area = makeArea();
  f.job->fileName.set("bericht.mp3");
  f.job->stage.set(Stage::saved());
  auto* saved = shown<SavedPanel>(*area);
  // isHidden() tells whether the button was hidden explicitly. isVisible() would be false for all
  // of them, as the area is never shown on a screen.
  EXPECT_TRUE(saved->openButton()->isHidden());
  EXPECT_TRUE(saved->revealButton()->isHidden());
  EXPECT_FALSE(saved->nextButton()->isHidden());
  EXPECT_EQ(saved->revealButton()->text(), "Im Dateimanager zeigen");

  // Set while the panel is already up: the buttons have to appear on the model's change, without a
  // new panel. The paths need not exist, since the services merely record them.
  f.job->savedWithoutNames.set(fs::path("/seiten/ohne.html"));
  EXPECT_FALSE(saved->openButton()->isHidden());
  saved->openButton()->click();
  f.job->savedWithNames.set(fs::path("/seiten/mit.html"));
  // The same button now has two pages to choose from and must take the one with names, which the
  // order in `opened` shows.
  saved->openButton()->click();
  saved->revealButton()->click();
  EXPECT_EQ(opened, (std::vector<fs::path>{"/seiten/ohne.html", "/seiten/mit.html"}));
  EXPECT_EQ(revealed, std::vector<fs::path>{"/seiten/mit.html"});

  // Gives the next button something to clear, so that the empty transcript below is its doing.
  f.job->transcript.set(transcriptOf({"a"}, 1));
  saved->nextButton()->click();
  EXPECT_EQ(f.job->stage.get(), Stage::idle());
  EXPECT_FALSE(f.job->transcript.get().has_value());
  EXPECT_EQ(area->panelKind(), FilePanel::drop);
}

// A file in which nothing was recognised ends saying so, as a dictation does, with no empty page to open.
TEST_F(FileAreaTest, AFileWithNothingRecognisedSaysSoAndOffersNoPage) {
  auto area = makeArea();
  // A transcript without lines has no voices to name, so the job goes straight to saved and skips
  // naming.
  finishJob(*area, "still.wav", transcriptOf({}, 1));
  ASSERT_EQ(area->panelKind(), FilePanel::saved);
  auto* saved = shown<SavedPanel>(*area);
  EXPECT_EQ(saved->titleText()->text(), "In der Aufnahme wurde keine Sprache erkannt.");
  EXPECT_TRUE(saved->openButton()->isHidden());
  EXPECT_TRUE(saved->revealButton()->isHidden());
  EXPECT_FALSE(saved->nextButton()->isHidden());
  EXPECT_EQ(f.job->savedWithoutNames.get(), std::nullopt);
  // Looks at the folder itself: no page may have been written, not merely none offered.
  EXPECT_TRUE(fs::is_empty(f.pages));

  // A file with words ends "bereit zum Lesen".
  finishJob(*area, "laut.wav", transcriptOf({"Hallo."}, 1));
  // With words the job stops at naming; this call takes it on to the saved panel.
  f.job->leaveWithoutNames();
  EXPECT_EQ(shown<SavedPanel>(*area)->titleText()->text(), "Das Transkript ist gespeichert und bereit zum Lesen.");
  // A meeting started now covers the saved panel at once.
  f.job->startMeeting();
  EXPECT_EQ(area->panelKind(), FilePanel::meeting);
}

}  // namespace
}  // namespace quindle::app
