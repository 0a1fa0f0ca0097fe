// The dictation area on Qt's offscreen platform: the panel of every phase, the download's percent and
// the recording clock, cancelling a long conversion through its question, the result's copy and page
// actions, Return, and "Erneut versuchen" with and without the model files.
#include "app/windows/dictation/DictationArea.h"

#include <gtest/gtest.h>
#include <QCheckBox>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextEdit>

#include <chrono>
#include <fstream>
#include <functional>
#include <map>
#include <thread>

#include "app/audio/LastRecording.h"
#include "app/base/KeyHints.h"
#include "app/base/KeyNames.h"
#include "app/base/WorkingKeys.h"
#include "app/theme/Theme.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/dictation/DictationPanels.h"
#include "app/windows/dictation/DictationShapes.h"
#include "app/windows/dictation/DictationTexts.h"
#include "app/windows/dictation/RollingClock.h"
#include "app/windows/main/ThemedLabel.h"
#include "core/L10n.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/main/MainFixture.h"
#include "tests/support/QtTestApp.h"

namespace quindle::app {
namespace {

using Kind = AppStatePhase::Kind;
namespace fs = std::filesystem;

// Joins gtest's fixture with MainFixture, whose state, settings, transcriber, clipboard and folder
// the tests drive directly. A test sets a phase or a value on the state, then reads what the area
// shows, often without showing a window or running an event loop, so the area has to follow such
// changes synchronously.
class DictationAreaTest : public ::testing::Test, public testing_windows::MainFixture {
 protected:
  // A fixed size gives the panels a known width, on which wrapped lines and thus the heights
  // checked below depend.
  DictationAreaTest() { area.resize(600, 400); }

  // Returns the current panel as the type asked for, or null when another kind is showing, so a
  // test can check the kind and use the panel in one step. Pointers from an earlier call may
  // dangle after a phase change; tests that outlive one hold a QPointer or call this again.
  template <class Panel>
  Panel* shown() {
    // Replaced widgets handed to deleteLater are destroyed here. Without a running event loop,
    // processEvents alone does not carry out deferred deletes, so old panels and their children
    // would still be alive when a test looks.
    QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return dynamic_cast<Panel*>(area.panel());
  }
  // Sends the key straight to the panel and returns once it is handled, so neither focus nor a
  // visible window is needed.
  static void pressReturn(QWidget& panel) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
    QApplication::sendEvent(&panel, &press);
  }
  // Counts the entries of the pages folder; a folder that does not exist counts as no pages.
  [[nodiscard]] std::size_t pagesWritten() const {
    // With an error code the iterator does not throw when the folder cannot be opened but equals
    // the end iterator, which makes the distance 0.
    std::error_code ignored;
    if (!fs::exists(folder / "pages")) return 0;
    return static_cast<std::size_t>(
        std::distance(fs::directory_iterator(folder / "pages", ignored), fs::directory_iterator()));
  }

  // Declared in the derived class, so it is built after the base's models, which it is given, and
  // destroyed before them.
  DictationArea area{models};
};

// The cases run through one area in turn, so each one also checks the change from the panel before
// it. Idle comes last because the area starts there: the first check covers the start, the last
// case the way back.
TEST_F(DictationAreaTest, EveryPhaseShowsItsOwnPanel) {
  struct Case {
    AppStatePhase phase;
    const char* panel;
  };
  const Case cases[] = {
      {AppStatePhase::recording(), "RecordingPanel"},           {AppStatePhase::transcribing(), "TranscribingPanel"},
      {AppStatePhase::downloadingModel(0.25), "DownloadPanel"}, {AppStatePhase::result("Hallo Welt"), "ResultPanel"},
      {AppStatePhase::error("Mikrofon fehlt"), "ErrorPanel"},   {AppStatePhase::idle(), "IdlePanel"},
  };
  EXPECT_NE(shown<IdlePanel>(), nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.panel);
    state.setPhase(c.phase);
    EXPECT_EQ(area.shownKind(), c.phase.kind);
    ASSERT_NE(area.panel(), nullptr);
    const QWidget& panel = *area.panel();
    // typeid on a reference to a polymorphic object gives its dynamic type. The name is mangled
    // differently by each compiler but holds the class name, hence the search for a part instead
    // of a comparison.
    const std::string type = typeid(panel).name();
    EXPECT_NE(type.find(c.panel), std::string::npos) << type;
  }
  state.setPhase(AppStatePhase::result("Hallo Welt"));
  EXPECT_EQ(shown<ResultPanel>()->textBox().toPlainText(), "Hallo Welt");
  state.setPhase(AppStatePhase::error("Zeile eins\nZeile zwei\nZeile drei"));
  const ThemedLabel& message = shown<ErrorPanel>()->message();
  EXPECT_EQ(message.text(), "Zeile eins\nZeile zwei\nZeile drei");
  // Shown in full: as high as its three lines need at the width it gets.
  EXPECT_GE(message.heightForWidth(560), 3 * QFontMetrics(windowFont(13)).height() - 3);
}

// The limits come from the font the box is expected to use, so the test holds for whatever font
// the machine has. Short texts stay at the minimum of 80, sixty line breaks stop at 260, and five
// lines lie between: at a line spacing of 24, for example, from 120 to 140, the 20 being room for
// margins.
TEST_F(DictationAreaTest, TheResultsBoxIsAsHighAsItsTextBetween80And260) {
  const int line = QFontMetrics(windowFont(16, QFont::Normal, FontDesign::serif)).lineSpacing();
  struct Case {
    std::string text;
    int least, most;
  };
  const Case cases[] = {
      {"Kurz.", 80, 80},
      {"Ein Satz, der über zwei Zeilen reicht, weil er länger ist als die Breite, die das Fenster dem Text "
       "lässt.",
       80, 80},
      {"Eins\nZwei\nDrei\nVier\nFünf", 5 * line, 5 * line + 20},
      {std::string(60, '\n'), 260, 260},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.size());
    state.setPhase(AppStatePhase::result(c.text));
    area.show();
    // The height is only final once the show and layout events have run.
    QApplication::processEvents();
    const int height = shown<ResultPanel>()->textBox().height();
    EXPECT_GE(height, c.least);
    EXPECT_LE(height, c.most);
  }
  area.hide();
}

// The percent is cut off, not rounded: 0.999 gives 99, so 100 appears only when the progress has
// reached 1. Values outside 0 to 1 are clamped (-0.2 to 0, 1.7 to 100), and NaN, which compares
// false with everything, must still come out as 0.
TEST_F(DictationAreaTest, TheDownloadShowsTheWholePercentAndKeepsItsPanel) {
  struct Case {
    double progress;
    int percent;
  };
  const Case cases[] = {{0, 0}, {0.5, 50}, {0.999, 99}, {1.0, 100}, {-0.2, 0}, {1.7, 100}, {std::nan(""), 0}};
  state.setPhase(AppStatePhase::downloadingModel(0));
  // Becomes null if the panel is deleted, so a panel rebuilt on a progress step shows up as a
  // mismatch instead of a dangling pointer.
  QPointer<DownloadPanel> panel = shown<DownloadPanel>();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.progress);
    EXPECT_EQ(DictationTexts::downloadPercent(c.progress), c.percent);
    // The kind stays the same and only the progress differs; the area must update the panel it has
    // instead of replacing it.
    state.setPhase(AppStatePhase::downloadingModel(c.progress));
    EXPECT_EQ(shown<DownloadPanel>(), panel.data());
    EXPECT_EQ(panel->percentLine().text(),
              uiText("%1 % · einmaliger Download, danach arbeitet alles offline.", {std::to_string(c.percent)}));
  }
  // The size once the hub has listed the files, and what was there when the download resumes.
  state.setPhase(AppStatePhase::downloadingModel(0.5, 1'620'000'000, 0));
  EXPECT_EQ(shown<DownloadPanel>(), panel.data());
  EXPECT_EQ(panel->percentLine().text(), uiText("%1 % · einmaliger Download (%2), danach arbeitet alles offline.",
                                                {"50", DictationTexts::downloadSize(1'620'000'000)}));
  // The third value is what was already there. Above 0 it selects the sentence about resuming,
  // with 0 the one naming only the total size.
  state.setPhase(AppStatePhase::downloadingModel(0.5, 1'620'000'000, 810'000'000));
  EXPECT_EQ(panel->percentLine().text(),
            uiText("%1 % · Der Download wird fortgesetzt: %2 von %3 waren schon da. Danach arbeitet alles offline.",
                   {"50", DictationTexts::downloadSize(810'000'000), DictationTexts::downloadSize(1'620'000'000)}));
}

// Seconds are cut off, and minutes run on past 59: 7322.5 is 122 full minutes (7320) and 2
// seconds, so "122:02". A negative time shows as "0:00".
TEST_F(DictationAreaTest, TheClockCountsMinutesWithoutHours) {
  struct Case {
    double seconds;
    const char* text;
  };
  const Case cases[] = {{0, "0:00"},     {59.9, "0:59"},     {60, "1:00"}, {3599, "59:59"},
                        {3600, "60:00"}, {7322.5, "122:02"}, {-3, "0:00"}};
  state.setPhase(AppStatePhase::recording());
  RecordingPanel* panel = shown<RecordingPanel>();
  ASSERT_NE(panel, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(DictationTexts::clock(c.seconds), c.text);
    // Only the elapsed time changes, not the phase, so the same panel stays and its label must
    // follow at once.
    state.elapsed.set(c.seconds);
    EXPECT_EQ(panel->clock().text().toStdString(), c.text);
  }
}

// At full level the outer ring grows from 110 to 176 and the middle one from 82 to 110.7, while
// the inner one measures 62. level() is the target that was set, shownLevel() what is drawn on the
// way there.
TEST_F(DictationAreaTest, TheRingsSwellWithTheLevel) {
  const LevelRings::Diameters quiet = LevelRings::diameters(0);
  const LevelRings::Diameters loud = LevelRings::diameters(1);
  EXPECT_DOUBLE_EQ(quiet.outer, 110);
  EXPECT_DOUBLE_EQ(quiet.middle, 82);
  EXPECT_DOUBLE_EQ(loud.outer, 110 * 1.6);
  EXPECT_DOUBLE_EQ(loud.middle, 82 * 1.35);
  EXPECT_DOUBLE_EQ(loud.inner, 62);
  state.setPhase(AppStatePhase::recording());
  RecordingPanel* panel = shown<RecordingPanel>();
  // 0.5 is exact in float and in double, as are the other levels waited for in these tests. The
  // exact comparison below relies on that, and on the ease ending on its target instead of only
  // coming close.
  state.level.set(0.5f);
  EXPECT_DOUBLE_EQ(panel->rings().level(), 0.5);
  // The rings ease toward the new level and arrive; then no timer is left running.
  ASSERT_TRUE(testing::runLoopUntil([&] { return panel->rings().shownLevel() == 0.5; }));
  EXPECT_FALSE(panel->rings().settling());
}

// Checks that a new level itself moves the ease forward. No event loop runs between the two
// updates, so a timer could not have moved it, and a shown level above 0 can only come from the
// second set().
TEST_F(DictationAreaTest, TheRingsMoveAtTheLevelUpdatesWithoutATimerOfTheirOwn) {
  state.level.set(0);
  state.setPhase(AppStatePhase::recording());
  RecordingPanel* panel = shown<RecordingPanel>();
  state.level.set(1.0f);
  // Longer than the first frame of the ease, with no event loop running in between.
  std::this_thread::sleep_for(std::chrono::milliseconds(LevelRings::kSettleFrameMs));
  state.level.set(0.25f);
  EXPECT_GT(panel->rings().shownLevel(), 0.0) << "the next update drew where the ease had got to";
  EXPECT_TRUE(panel->rings().settling()) << "a frame timer runs only after the last update, until arrived";
  ASSERT_TRUE(testing::runLoopUntil([&] { return panel->rings().shownLevel() == 0.25; }));
  EXPECT_FALSE(panel->rings().settling());
}

// Counts the paint events each widget gets.
class PaintLog final : public QObject {
 public:
  // Keyed by object, since a filter on the application sees the events of all objects in its
  // thread, not just the area's.
  std::map<QObject*, int> paints;

 protected:
  // Only counts. The base implementation returns false, so the event still reaches its widget and
  // painting goes on as usual.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints[watched];
    return QObject::eventFilter(watched, event);
  }
};

// While the level changes, only the rings may be painted; a repaint of any other widget, the clock
// or the panel behind them for instance, fails the loop over the log.
TEST_F(DictationAreaTest, ALevelFrameRepaintsTheRingsAloneOnThePaper) {
  for (const Appearance look : {Appearance::light, Appearance::dark}) {
    SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
    setWindowAppearance(area, look);
    state.level.set(0);
    state.setPhase(AppStatePhase::recording());
    RecordingPanel* panel = shown<RecordingPanel>();
    ASSERT_NE(panel, nullptr);
    area.show();
    // Lets the first full paint finish before the filter is installed; otherwise that paint would
    // be counted as if the level had caused it.
    QApplication::processEvents();
    PaintLog log;
    qApp->installEventFilter(&log);
    state.level.set(0.75f);
    ASSERT_TRUE(testing::runLoopUntil([&] { return panel->rings().shownLevel() == 0.75; }));
    QApplication::processEvents();
    // Taken off before grab() below, which paints the widget again, and before the log leaves its
    // scope.
    qApp->removeEventFilter(&log);
    // operator[] adds an entry of 0 if the rings never painted. This check then fails, while the
    // loop below still accepts the entry because it is the rings themselves.
    EXPECT_GT(log.paints[&panel->rings()], 0);
    for (const auto& [widget, count] : log.paints) {
      EXPECT_EQ(widget, &panel->rings()) << widget->metaObject()->className() << " painted " << count << " times";
    }
    // What the rings do not cover is the window's paper, the middle is the recording colour.
    const QImage picture = panel->rings().grab().toImage();
    const Rgba paper = Theme::paper().resolve(look), rec = Theme::rec().resolve(look);
    // The corner lies outside every ring, so it shows the background the rings draw on.
    EXPECT_EQ(picture.pixelColor(0, 0).rgb(),
              QColor::fromRgbF(float(paper.red), float(paper.green), float(paper.blue)).rgb());
    // 20 pixels right of the centre is still within the inner disc, whose radius is 31 (62 / 2),
    // at one image pixel per widget pixel.
    EXPECT_EQ(picture.pixelColor(picture.width() / 2 + 20, picture.height() / 2).rgb(),
              QColor::fromRgbF(float(rec.red), float(rec.green), float(rec.blue)).rgb());
    area.hide();
    // Leaving the recording phase gives the second appearance a recording panel of its own.
    state.setPhase(AppStatePhase::idle());
  }
}

// The box to tick stands out on the paper as a control must (3:1) in both appearances: the style's empty
// box was about 1.1:1 on the dark paper. Ticked, it looks otherwise.
TEST_F(DictationAreaTest, TheSavePageBoxStandsOutOnThePaperLightAndDark) {
  for (const Appearance look : {Appearance::light, Appearance::dark}) {
    SCOPED_TRACE(look == Appearance::dark ? "dark" : "light");
    setWindowAppearance(area, look);
    state.setPhase(AppStatePhase::idle());
    IdlePanel* panel = shown<IdlePanel>();
    ASSERT_NE(panel, nullptr);
    area.show();
    QApplication::processEvents();
    QCheckBox& box = panel->savePageBox();
    ASSERT_FALSE(box.isChecked());
    const std::uint32_t paper = Theme::paper().word(look);
    // The square where the style puts the indicator, taken from the area, on its paper.
    QStyleOptionButton option;
    // Copies the box's rectangle, palette and state into the option; the style needs them to say
    // where it puts the indicator, in the box's own coordinates.
    option.initFrom(&box);
    const QRect indicator = box.style()->subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
    // Grabs from the area, not from the box, so the picture includes the paper behind it. That
    // needs the indicator's corner mapped from the box to the area.
    const auto square = [&] {
      return area.grab(QRect(box.mapTo(&area, indicator.topLeft()), indicator.size())).toImage();
    };
    const QImage empty = square();
    // 1 is the lowest contrast there is, that of two equal colours. The loop keeps the strongest
    // pixel, so a thin outline is enough to pass.
    double strongest = 1;
    for (int y = 0; y < empty.height(); ++y) {
      for (int x = 0; x < empty.width(); ++x) {
        const QRgb c = empty.pixel(x, y);
        // Pixels that are not fully opaque are skipped, as their colour alone does not say what is
        // seen. The mask drops the alpha byte so that both colours are compared as plain RGB.
        if (qAlpha(c) == 255) strongest = std::max(strongest, contrastRatio(c & 0xFFFFFFu, paper));
      }
    }
    EXPECT_GE(strongest, 3.0);
    box.click();
    EXPECT_NE(square(), empty);
    // Unticks the box again: the click also writes the page setting, and the next round asserts
    // that it starts unticked.
    box.click();
    area.hide();
  }
}

// Exactly 30 seconds still counts as short. The next test starts at 30.1, so together they pin the
// limit: only above 30 seconds is there a question.
TEST_F(DictationAreaTest, CancellingAShortConversionDiscardsAtOnce) {
  state.lastRecordingSeconds.set(30.0);
  state.setPhase(AppStatePhase::transcribing());
  shown<TranscribingPanel>()->cancelButton().click();
  EXPECT_EQ(state.phase().kind, Kind::idle);
  EXPECT_NE(shown<IdlePanel>(), nullptr);
}

TEST_F(DictationAreaTest, CancellingALongConversionAsksWithMinutesAndSeconds) {
  struct Case {
    double seconds;
    long minutes, rest;
  };
  const Case cases[] = {{30.1, 0, 30}, {95.7, 1, 35}, {3600.2, 60, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    // Going through idle replaces the panel, so the question left open by the previous case goes
    // with it and each case asks afresh.
    state.setPhase(AppStatePhase::idle());
    state.lastRecordingSeconds.set(c.seconds);
    state.setPhase(AppStatePhase::transcribing());
    TranscribingPanel* panel = shown<TranscribingPanel>();
    panel->cancelButton().click();
    // click() has already returned while the question is open, so it must not be run as a blocking
    // dialog. The conversion goes on behind it until it is answered.
    ASSERT_NE(panel->question(), nullptr);
    EXPECT_EQ(state.phase().kind, Kind::transcribing);
    EXPECT_EQ(panel->question()->text(), uiText("Dein Diktat von %1 Min. %2 Sek. wirklich verwerfen?",
                                                {std::to_string(c.minutes), std::to_string(c.rest)}));
  }
}

TEST_F(DictationAreaTest, WeiterUmwandelnKeepsConvertingAndVerwerfenDiscards) {
  state.lastRecordingSeconds.set(95.7);
  state.setPhase(AppStatePhase::transcribing());
  TranscribingPanel* panel = shown<TranscribingPanel>();
  panel->cancelButton().click();
  QPointer<QMessageBox> question = panel->question();
  ASSERT_NE(question, nullptr);
  // The buttons are found by object name, which does not depend on the interface language.
  question->findChild<QPushButton*>("keep")->click();
  // The panel forgets the question at once, while the box itself is only deleted later, once the
  // event loop runs; hence the wait on the QPointer.
  EXPECT_EQ(panel->question(), nullptr);
  ASSERT_TRUE(testing::runLoopUntil([&] { return question.isNull(); }));
  EXPECT_EQ(state.phase().kind, Kind::transcribing);
  EXPECT_EQ(shown<TranscribingPanel>(), panel);

  // It asks again, and this time discards.
  panel->cancelButton().click();
  ASSERT_NE(panel->question(), nullptr);
  panel->question()->findChild<QPushButton*>("discard")->click();
  EXPECT_EQ(state.phase().kind, Kind::idle);
}

TEST_F(DictationAreaTest, AConversionEndingUnderTheQuestionTakesItAway) {
  // The area must be visible here, or the question would count as not visible in any case and the
  // check after the phase change would prove nothing.
  area.show();
  state.lastRecordingSeconds.set(40);
  state.setPhase(AppStatePhase::transcribing());
  shown<TranscribingPanel>()->cancelButton().click();
  QPointer<QMessageBox> question = shown<TranscribingPanel>()->question();
  ASSERT_NE(question, nullptr);
  state.setPhase(AppStatePhase::result("fertig"));
  // Right after the phase change the box may still await its deletion, but it must no longer be
  // seen. The shown() call that follows carries out deferred deletes, so after it the box has to
  // be gone; the order of these three checks matters.
  EXPECT_TRUE(question.isNull() || !question->isVisible());
  EXPECT_NE(shown<ResultPanel>(), nullptr);
  EXPECT_TRUE(question.isNull());
}

TEST_F(DictationAreaTest, CopyShowsKopiertAndReturnCopiesToo) {
  state.lastResult.set("Hallo Welt");
  state.setPhase(AppStatePhase::result("Hallo Welt"));
  ResultPanel* panel = shown<ResultPanel>();
  // Emptied so that the text found afterwards can only come from the key press.
  clipboard.value.clear();
  pressReturn(*panel);
  EXPECT_EQ(clipboard.value, "Hallo Welt");
  EXPECT_TRUE(panel->copied());
  EXPECT_EQ(panel->copyButton().text(), uiText("Kopiert"));
  // Back to "Kopieren" once 1.4 s have passed.
  ASSERT_TRUE(testing::runLoopUntil([&] { return !panel->copied(); }));
  EXPECT_EQ(panel->copyButton().text(), uiText("Kopieren"));
  // A new result starts without the confirmation.
  panel->copyButton().click();
  // The confirmation from the click just before is still on at this point, so this shows that it
  // does not carry over to the next result.
  state.setPhase(AppStatePhase::result("Noch ein Text"));
  EXPECT_FALSE(shown<ResultPanel>()->copied());
}

// The first click writes the page, the second finds it already written and only opens it again:
// one file, two equal paths in the list of opened pages.
TEST_F(DictationAreaTest, AlsSeiteTwiceWritesOnePageAndOpensItTwice) {
  state.setPhase(AppStatePhase::result("Ein Text für die Seite"));
  ResultPanel* panel = shown<ResultPanel>();
  panel->pageButton().click();
  panel->pageButton().click();
  EXPECT_EQ(pagesWritten(), 1u);
  ASSERT_EQ(opened.size(), 2u);
  EXPECT_EQ(opened[0], opened[1]);
  EXPECT_TRUE(fs::exists(opened[0]));
}

// The page is saved before the result phase begins, and the button must then open that page. A
// second file, or another path, would mean the area lost track of what was already saved.
TEST_F(DictationAreaTest, AlsSeiteOpensThePageSavedAutomatically) {
  settings.saveDictationHTML.set(true);
  state.setPhase(AppStatePhase::transcribing());
  // What the model does when a text arrives with automatic saving on: the page, then the result.
  const std::optional<fs::path> page = state.saveDictationPage("Automatisch");
  ASSERT_TRUE(page);
  state.setPhase(AppStatePhase::result("Automatisch"));
  shown<ResultPanel>()->pageButton().click();
  EXPECT_EQ(pagesWritten(), 1u);
  ASSERT_EQ(opened.size(), 1u);
  EXPECT_EQ(opened[0], *page);
}

TEST_F(DictationAreaTest, ErneutVersuchenRecordsWithTheModelFilesElseDownloads) {
  transcriber.available = true;
  state.setPhase(AppStatePhase::error("kaputt"));
  shown<ErrorPanel>()->retryButton().click();
  EXPECT_EQ(state.phase().kind, Kind::recording);
  EXPECT_NE(shown<RecordingPanel>(), nullptr);
  // Ends the recording that the retry started, so the second half begins without one.
  state.reset();

  transcriber.available = false;
  state.setPhase(AppStatePhase::error("kaputt"));
  shown<ErrorPanel>()->retryButton().click();
  EXPECT_EQ(state.phase().kind, Kind::downloadingModel);
  EXPECT_EQ(shown<DownloadPanel>()->percentLine().text(),
            uiText("%1 % · einmaliger Download, danach arbeitet alles offline.", {"0"}));
}

// A new user's first start without a connection to the model hub: the download fails, the window says why
// and offers "Erneut versuchen"; a dictation made meanwhile keeps its recording in the history, and the
// window says why no text came; once the hub answers, the retry downloads and prepares the model.
TEST_F(DictationAreaTest, AnOfflineFirstStartSaysWhyKeepsADictationAndARetryDownloadsTheModel) {
  // Runs the scheduler by hand until the condition holds. At most 5000 rounds with a pause of 1 ms
  // each bound the wait to some seconds instead of hanging, and done() is asked once more at the
  // end so that a timeout returns false.
  const auto settle = [this](const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) {
      scheduler.runPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  };
  state.modelReady.set(false);
  transcriber.available = false;
  transcriber.downloadFails = true;
  state.bootstrap();
  ASSERT_TRUE(settle([&] { return state.phase().kind == Kind::error; }));
  ErrorPanel* failed = shown<ErrorPanel>();
  ASSERT_NE(failed, nullptr);
  // The advice and the download's own reason ("offline" from the scripted hub).
  EXPECT_TRUE(
      failed->message().text().startsWith(uiText("Das Sprachmodell konnte nicht geladen werden. Bitte prüfe "
                                                 "deine Internetverbindung und versuche es erneut.")))
      << failed->message().text().toStdString();
  EXPECT_TRUE(failed->message().text().endsWith(QStringLiteral("offline"))) << failed->message().text().toStdString();
  EXPECT_EQ(failed->retryButton().text(), uiText("Erneut versuchen"));

  // A dictation in between: recorded, not converted (no model), kept in the history to convert later.
  transcriber.fail("Das Sprachmodell ist noch nicht geladen.");
  // The failed download must not block a recording. The phase change replaces the error panel, so
  // the pointer above is not used after this; the panel is fetched anew below.
  state.startRecording();
  ASSERT_EQ(state.phase().kind, Kind::recording);
  recorder.deliver(std::vector<float>(16000, 0.1f), 0.2f);
  scheduler.advance(std::chrono::seconds(1));
  state.stopAndTranscribe();
  ASSERT_TRUE(settle([&] { return state.phase().kind == Kind::error; }));
  const auto entries = history.entries.get();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries.front().status.value_or(""), core::T("Umwandlung fehlgeschlagen"));
  ASSERT_TRUE(entries.front().audio.has_value());
  // The entry keeps the file's path relative to the recordings folder, so the two are joined
  // before the look at the disk.
  EXPECT_TRUE(fs::exists(LastRecording::folder() / *entries.front().audio)) << *entries.front().audio;
  EXPECT_TRUE(
      shown<ErrorPanel>()->message().text().contains(QStringLiteral("Das Sprachmodell ist noch nicht geladen.")));

  // The hub answers again: "Erneut versuchen" (no model files yet) downloads and prepares the model.
  transcriber.downloadFails = false;
  transcriber.downloadSteps = {0.5, 1.0};
  shown<ErrorPanel>()->retryButton().click();
  // The download panel must be there as soon as the click returns, before the scheduler has run
  // anything.
  EXPECT_NE(shown<DownloadPanel>(), nullptr);
  ASSERT_TRUE(settle([&] { return state.phase().kind == Kind::idle; }));
  EXPECT_TRUE(state.modelReady.get());
  EXPECT_NE(shown<IdlePanel>(), nullptr);
  EXPECT_EQ(history.entries.get().size(), 1u) << "the kept recording stays for its conversion";
}

// The ready panel names the keys that work now and follows a change while it is shown; it lists what the
// desktop lacks, each function with its fix, when there is something.
TEST_F(DictationAreaTest, TheReadyPanelNamesTheWorkingKeysAndWhatTheDesktopLacks) {
  state.modelReady.set(true);
  // The working keys are shared by the whole process, not held by the fixture. They are cleared
  // here and again below so that this test neither inherits nor leaves any.
  WorkingKeys::set({});
  IdlePanel* panel = shown<IdlePanel>();
  ASSERT_NE(panel, nullptr);
  EXPECT_EQ(panel->missingList(), nullptr);
  WorkingKeys::set({.hold = WorkingKeys::Hold::chord, .holdChord = "Ctrl+Alt+Space"});
  // The panel is the one fetched before the change, so its hint must have been updated in place.
  EXPECT_EQ(panel->hint().text().toStdString(), KeyHints::dictationArea());
  EXPECT_TRUE(panel->hint().text().contains(QString::fromStdString(KeyNames::chordWords(
      "Ctrl+Alt+Space", core::L10n::current() == "de" ? KeyNames::Words::german : KeyNames::Words::english))));
  WorkingKeys::set({});

  const std::vector<std::string> missing = {"Tastenkürzel: eins", "Haltetaste: zwei"};
  // The models only hold a pointer to this local list, which is why it is reset to null at the
  // end, before the list goes out of scope.
  models.desktopMissing = &missing;
  // A round through another phase builds a new ready panel, which then takes up the list; the
  // first one was built without it.
  state.setPhase(AppStatePhase::recording());
  state.setPhase(AppStatePhase::idle());
  IdlePanel* again = shown<IdlePanel>();
  ASSERT_NE(again, nullptr);
  ASSERT_NE(again->missingList(), nullptr);
  EXPECT_TRUE(again->missingList()->text().contains("Tastenkürzel: eins"));
  EXPECT_TRUE(again->missingList()->text().contains("Haltetaste: zwei"));
  models.desktopMissing = nullptr;
}

TEST_F(DictationAreaTest, TheReadyPanelFollowsTheModelAndWritesThePageSetting) {
  state.modelReady.set(false);
  IdlePanel* panel = shown<IdlePanel>();
  EXPECT_EQ(panel->hint().text(),
            uiText("Das Sprachmodell wird noch vorbereitet (nach einem Update einmalig 2 bis 3 Minuten)"));
  state.modelReady.set(true);
  // The same panel must remain when the model becomes ready; only its hint changes.
  EXPECT_EQ(shown<IdlePanel>(), panel);
  EXPECT_EQ(panel->hint().text(), uiText("%1 kurz drücken für lange Diktate · %2 halten für kurze Sätze",
                                         {KeyNames::hotKeyName(), KeyNames::holdKeyName()}));

  panel->savePageBox().click();
  EXPECT_TRUE(settings.saveDictationHTML.get());
  // On the ready panel Return starts a recording, whereas on the result panel it copies.
  pressReturn(*panel);
  EXPECT_EQ(state.phase().kind, Kind::recording);
  state.reset();
}

// What the recording panel says of saving is what the recording's file does, from the recording's start: with
// the recordings folder not writable it said "Das Audio wird laufend … gespeichert" until after the delivery.
TEST_F(DictationAreaTest, TheRecordingPanelSaysWhetherTheAudioIsSavedFromTheStart) {
  struct Case {
    const char* name;
    bool writable;
  };
  for (const Case c : {Case{"writable", true}, Case{"a file where the recordings folder belongs", false}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(folder / "root" / "Aufnahmen");
    if (!c.writable) {
      fs::create_directories(folder / "root");
      // A plain file under the folder's name makes creating the folder fail. Unlike missing write
      // permission, this also stops a process running as root. The temporary stream closes at the
      // end of the statement, so the file is in place before the recording starts.
      std::ofstream(folder / "root" / "Aufnahmen") << "kein Ordner";
    }
    state.startRecording();
    ASSERT_EQ(state.phase().kind, Kind::recording);
    // Read before any audio is delivered, so the line has to be right from the start alone.
    const QString line = shown<RecordingPanel>()->savingLine().text();
    const QString inMemory = uiText("Die Aufnahme läuft im Arbeitsspeicher weiter. Fenster schliessen ist ok.");
    if (c.writable) {
      EXPECT_FALSE(line.isEmpty());
      EXPECT_FALSE(line.contains(inMemory)) << line.toStdString();
    } else {
      // The recording problem's own words first (the folder named), then that the recording goes on in memory.
      EXPECT_TRUE(line.contains(QStringLiteral("Aufnahmen"))) << line.toStdString();
      EXPECT_TRUE(line.endsWith(QStringLiteral(". ") + inMemory)) << line.toStdString();
    }
    // Ends the recording before its folder is removed, so that the next case starts a new one
    // against its own folder state.
    state.cancelRecording(false);
    fs::remove_all(folder / "root" / "Aufnahmen");
  }
}

// Files that do not load: the panel says what helps in the user's words, offers "Modell neu laden" beside the
// retry and keeps the technical cause behind "Technische Details"; the reload fetches the model again and it
// loads. Another failure offers neither.
TEST_F(DictationAreaTest, AModelThatDoesNotLoadOffersItsMendAndKeepsItsCauseBehindADetail) {
  // The same bounded wait as in the offline test: it returns false if the state has not been
  // reached after 5000 rounds.
  const auto settle = [this](const std::function<bool()>& done) {
    for (int i = 0; i < 5000 && !done(); ++i) {
      scheduler.runPending();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
  };
  // The counterexample first: an ordinary error has no reload button and no details, so their
  // presence further down is due to the kind of failure.
  state.setPhase(AppStatePhase::error("Mikrofon fehlt"));
  EXPECT_EQ(shown<ErrorPanel>()->reloadButton(), nullptr);
  EXPECT_EQ(shown<ErrorPanel>()->detailsButton(), nullptr);
  state.setPhase(AppStatePhase::idle());

  state.modelReady.set(false);
  transcriber.prepareFails = true;
  state.bootstrap();
  ASSERT_TRUE(settle([&] { return state.phase().kind == Kind::error; }));
  ErrorPanel* failed = shown<ErrorPanel>();
  ASSERT_NE(failed, nullptr);
  EXPECT_EQ(failed->message().text().toStdString(), AppState::cannotLoadText());
  ASSERT_NE(failed->reloadButton(), nullptr);
  EXPECT_EQ(failed->reloadButton()->text(), uiText("Modell neu laden"));
  EXPECT_EQ(failed->retryButton().text(), uiText("Erneut versuchen"));
  ASSERT_NE(failed->cause(), nullptr);
  // isVisibleTo asks whether the label would be seen if the panel were. The area is never shown in
  // this test, so isVisible would be false before and after the click.
  EXPECT_FALSE(failed->cause()->isVisibleTo(failed)) << "the cause waits behind its detail";
  failed->detailsButton()->click();
  EXPECT_TRUE(failed->cause()->isVisibleTo(failed));
  EXPECT_EQ(failed->cause()->text(), QStringLiteral("weights not found"));

  transcriber.prepareFails = false;
  failed->reloadButton()->click();
  // Waits for both, the idle phase and the ready model: idle alone would not show that the
  // reloaded files were prepared.
  ASSERT_TRUE(settle([&] { return state.phase().kind == Kind::idle && state.modelReady.get(); }));
  // One click fetches the model again exactly once.
  EXPECT_EQ(transcriber.downloadsAgain, 1);
  EXPECT_NE(shown<IdlePanel>(), nullptr);
}

}  // namespace
}  // namespace quindle::app
