// The history area offscreen, used as a user uses it: the header's count, the search, the list's height,
// the rows' actions and their timed marks, the exports, the clear dialog and texts no one typed.
#include "app/windows/history/HistoryArea.h"

#include <gtest/gtest.h>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/windows/common/ClampedLabel.h"
#include "app/windows/common/RowButton.h"
#include "app/windows/history/HistoryRow.h"
#include "app/windows/history/HistoryRules.h"
#include "platform/foundation/files/AtomicFile.h"
#include "tests/app/hud/GermanInterface.h"
#include "tests/app/hud/QtFieldEvents.h"
#include "tests/app/windows/WidgetsOf.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
[[maybe_unused]] const bool kGerman = testing_hud::kGermanInterface;
using Entry = History::Entry;
using Kind = History::Kind;

class PlainClipboard final : public Clipboard {
 public:
  void setText(const std::string& text) override { text_ = text; }
  [[nodiscard]] std::string text() const override { return text_; }

 private:
  std::string text_;
};

QStringList titles(const HistoryRow& row) {
  QStringList out;
  for (const RowButton* b : testing_windows::widgetsOf<RowButton>(row)) out << b->text();
  return out;
}

RowButton* button(const HistoryRow& row, const QString& title) {
  for (RowButton* b : testing_windows::widgetsOf<RowButton>(row))
    if (b->text() == title) return b;
  return nullptr;
}

class HistoryAreaTest : public ::testing::Test {
 protected:
  HistoryAreaTest() { testing_hud::qtApp(); }

  Entry add(std::string text, std::optional<Kind> kind = Kind::dictation, std::optional<std::string> status = {},
            std::optional<std::string> source = {}) {
    Entry e = Entry::make(std::move(text), kind, std::nullopt, std::move(source));
    e.status = std::move(status);
    history.add(e);
    return e;
  }
  HistoryArea& area() {
    if (!area_) {
      area_ = std::make_unique<HistoryArea>(HistoryArea::Services{
          history, clipboard, scheduler, [this](const History::Uuid& id) { converted.push_back(id); }});
      area_->resize(700, 900);
    }
    return *area_;
  }
  HistoryRow& row(std::size_t i) { return *area().rows().at(i); }
  [[nodiscard]] fs::path downloads() const { return folder / "root" / "Downloads-Test"; }

  testing::TempFolder folder{"history_area_test"};
  testing::ScopedEnvironment env{{{"TARNWICK_HISTORY_ROOT", (folder / "root").string()},
                                  {"TARNWICK_PAGES_ROOT", (folder / "pages").string()},
                                  {"HOME", (folder / "home").string()},
                                  {"LANGUAGE", "de"},
                                  {"TZ", "UTC"}}};
  History history{[](std::string_view) {}};
  PlainClipboard clipboard;
  VirtualScheduler scheduler;
  std::vector<History::Uuid> converted;
  std::unique_ptr<HistoryArea> area_;
};

TEST_F(HistoryAreaTest, TheHeaderCountsAllEntriesAndTheToolsNeedAList) {
  EXPECT_EQ(area().countLabel()->text(), "0 Einträge · neueste zuoberst · nur auf diesem Computer");
  EXPECT_TRUE(area().toolRow()->isHidden());
  EXPECT_FALSE(area().emptyCard()->isHidden());
  EXPECT_TRUE(area().list()->isHidden());
  // The empty text is shown whole, however many lines it takes.
  area().show();
  QCoreApplication::processEvents();
  const auto* emptyText = area().emptyCard()->findChild<ClampedLabel*>();
  ASSERT_NE(emptyText, nullptr);
  EXPECT_FALSE(emptyText->laidOut().clamped) << emptyText->laidOut().lines.join(" / ").toStdString();
  EXPECT_GE(emptyText->height(), static_cast<int>(emptyText->laidOut().height));

  add("erstes");
  EXPECT_EQ(area().countLabel()->text(), "1 Einträge · neueste zuoberst · nur auf diesem Computer");
  add("zweites");
  area().searchField()->setText("erstes");
  EXPECT_EQ(area().shown().size(), 1u);
  EXPECT_EQ(area().countLabel()->text(), "2 Einträge · neueste zuoberst · nur auf diesem Computer") << "all entries";
  EXPECT_FALSE(area().toolRow()->isHidden());
  EXPECT_TRUE(area().emptyCard()->isHidden());
}

TEST_F(HistoryAreaTest, SearchLooksAtTextAndFileNameOnly) {
  add("Das ERSTE Diktat, erstes Wort");
  add("", Kind::file, "eingefügt", "Erstes_Interview.m4a");
  add("nichts davon", Kind::dictation, "erstes im Status");
  add("zweites\nErstes nach dem Umbruch");
  area().searchField()->setText(QString::fromUtf8("\u2002 ERSTES\t "));
  std::vector<std::string> texts;
  for (const Entry& e : area().shown()) texts.push_back(e.source.value_or(e.text));
  EXPECT_EQ(texts, (std::vector<std::string>{"zweites\nErstes nach dem Umbruch", "Erstes_Interview.m4a",
                                             "Das ERSTE Diktat, erstes Wort"}));
  ASSERT_EQ(area().rows().size(), 3u);
  area().searchField()->setText("\nerstes");
  ASSERT_EQ(area().shown().size(), 1u) << "a line break is part of the search";
  EXPECT_EQ(area().shown()[0].text, "zweites\nErstes nach dem Umbruch");
}

TEST_F(HistoryAreaTest, TheListIsAsHighAsItsRowsUntilSomethingIsExpanded) {
  const int want[] = {120, 120, 240, 360, 420, 420};
  for (int n = 0; n <= 5; ++n) {
    SCOPED_TRACE(n);
    if (n > 0) add(std::string(200, 'a') + std::to_string(n));
    EXPECT_EQ(area().list()->height(), want[n]);
  }
  button(row(0), "Ganz lesen")->click();
  EXPECT_EQ(area().list()->height(), 580);
  EXPECT_EQ(titles(row(0)), (QStringList{"Kopieren", "Zuklappen", "Exportieren", "Löschen"}));
  EXPECT_EQ(row(0).textLabel()->maxLines(), 0);
  area().searchField()->setText("a1");
  ASSERT_EQ(area().shown().size(), 1u);
  EXPECT_EQ(area().list()->height(), 580) << "the expanded row was searched out of the list";
}

TEST_F(HistoryAreaTest, LongTextsAndOnlyThoseCanBeReadInFull) {
  struct Case {
    std::string text;
    bool long_;
  };
  const Case cases[] = {{std::string(160, 'x'), false},
                        {std::string(161, 'x'), true},
                        {"zwei\nZeilen", true},
                        {std::string(80, 'a') + "\u00e4\u0308" + std::string(79, 'b'), false},  // ä with a mark: 160
                        {"", false}};
  for (const Case& c : cases) add(c.text);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[std::size(cases) - 1 - i];
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(history::isLongText(c.text), c.long_);
    EXPECT_EQ(titles(row(i)).contains("Ganz lesen"), c.long_);
  }
  EXPECT_EQ(row(0).textLabel()->text(), "Noch kein Text. Die Aufnahme ist gesichert, «Jetzt umwandeln» holt den Text.");
  EXPECT_EQ(titles(row(0)), (QStringList{"Kopieren", "Exportieren", "Löschen"})) << "empty but not discarded";
}

TEST_F(HistoryAreaTest, StatusColoursFollowTheirLocalisedPrefix) {
  using history::StatusTone;
  const std::pair<const char*, StatusTone> cases[] = {
      {"eingefügt", StatusTone::ok},
      {"eingefügt und Enter gedrückt", StatusTone::ok},
      {"nachträglich umgewandelt", StatusTone::ok},
      {"verworfen, nicht eingefügt", StatusTone::rec},
      {"nichts erkannt", StatusTone::rec},
      {"kopiert, nicht eingefügt", StatusTone::bronze},
      {"nicht eingefügt: nur Claude Code erlaubt", StatusTone::bronze},
      {"Eingefügt", StatusTone::bronze},
      {"", StatusTone::bronze},
  };
  for (const auto& [status, tone] : cases) EXPECT_EQ(history::statusTone(status), tone) << status;
}

TEST_F(HistoryAreaTest, OnlyTheLastCopiedRowIsMarkedAndEachMarkClearsOnItsOwn) {
  add("erster Text");
  add("zweiter Text");
  button(row(1), "Kopieren")->click();
  scheduler.advance(seconds(0.7));
  button(row(0), "Kopieren")->click();
  EXPECT_EQ(clipboard.text(), "zweiter Text");
  EXPECT_EQ(titles(row(0)).front(), "Kopiert");
  EXPECT_EQ(titles(row(1)).front(), "Kopieren");
  scheduler.advance(seconds(0.8));  // the first mark's time is over; the second's is not
  EXPECT_EQ(titles(row(0)).front(), "Kopiert");
  scheduler.advance(seconds(0.7));
  EXPECT_EQ(titles(row(0)).front(), "Kopieren");
  EXPECT_FALSE(area().copied());
}

TEST_F(HistoryAreaTest, TheSameNoticeTwiceClearsSixSecondsAfterTheFirst) {
  area().say("gespeichert");
  scheduler.advance(seconds(3));
  area().say("gespeichert");
  scheduler.advance(seconds(3.0));
  EXPECT_FALSE(area().notice());
  area().say("eins");
  scheduler.advance(seconds(3));
  area().say("zwei");
  scheduler.advance(seconds(3.0));
  EXPECT_EQ(area().notice(), "zwei") << "a newer notice keeps its own six seconds";
  scheduler.advance(seconds(3.0));
  EXPECT_FALSE(area().notice());
}

TEST_F(HistoryAreaTest, ExportsAreNamedByStampAndNumberedOnClashes) {
  const Entry e = add("ein Text");
  const std::string stamp = history::fileStamp(History::timeOf(e.date));
  button(row(0), "Exportieren")->click();
  EXPECT_EQ(area().notice(), "Gespeichert in Downloads: Quindle_" + stamp + ".txt");
  button(row(0), "Exportieren")->click();
  EXPECT_EQ(area().notice(), "Gespeichert in Downloads: Quindle_" + stamp + " 2.txt");
  EXPECT_TRUE(fs::exists(downloads() / ("Quindle_" + stamp + " 2.txt")));

  area().searchField()->setText("nirgends");
  const std::string before = history::fileStamp(std::chrono::system_clock::now());
  area().exportAll();
  const std::string after = history::fileStamp(std::chrono::system_clock::now());
  const std::string name = "Quindle_Verlauf_" + (before == after ? before : after) + ".txt";
  EXPECT_EQ(area().notice(), "0 Einträge gespeichert in Downloads: " + name);
  const std::string text = platform::files::readFile(downloads() / name);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
}

TEST_F(HistoryAreaTest, AnExportThatCannotBeWrittenSaysSo) {
  add("ein Text");
  std::ofstream(downloads()) << "a file where the folder should be";
  button(row(0), "Exportieren")->click();
  ASSERT_TRUE(area().notice());
  EXPECT_TRUE(area().notice()->starts_with("Exportieren hat nicht geklappt: Quindle_")) << *area().notice();
}

TEST_F(HistoryAreaTest, TheClearDialogsThreeButtons) {
  struct Case {
    const char* button;
    bool entriesLeft, recordingLeft, pageLeft;
    const char* notice;
  };
  const Case cases[] = {
      {"Behalten", true, true, true, nullptr},
      {"Verlauf und Aufnahmen endgültig löschen", false, false, true, "Verlauf und Aufnahmen gelöscht."},
      {"Alles löschen, auch die fertigen Seiten", false, false, false, "Alles gelöscht, auch die fertigen Seiten."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.button);
    add("ein Text");
    fs::create_directories(folder / "root" / "Aufnahmen");
    fs::create_directories(folder / "pages" / "Diktate");
    std::ofstream(folder / "root" / "Aufnahmen" / "a.wav") << "x";
    std::ofstream(folder / "pages" / "Diktate" / "p.html") << "<title>P</title>";
    area().askToClear();
    QMessageBox* dialog = area().clearDialog();
    ASSERT_NE(dialog, nullptr);
    QStringList shown;
    for (QAbstractButton* b : dialog->buttons()) shown << b->text();
    EXPECT_EQ(shown.size(), 3);
    for (const char* t :
         {"Verlauf und Aufnahmen endgültig löschen", "Alles löschen, auch die fertigen Seiten", "Behalten"})
      EXPECT_TRUE(shown.contains(QString::fromUtf8(t))) << t;
    EXPECT_TRUE(dialog->informativeText().contains("auf diesem Computer")) << dialog->informativeText().toStdString();
    for (QAbstractButton* b : dialog->buttons())
      if (b->text() == QString::fromUtf8(c.button)) b->click();
    EXPECT_EQ(!history.entries.get().empty(), c.entriesLeft);
    EXPECT_EQ(fs::exists(folder / "root" / "Aufnahmen" / "a.wav"), c.recordingLeft);
    EXPECT_EQ(fs::exists(folder / "pages" / "Diktate" / "p.html"), c.pageLeft);
    if (c.notice)
      EXPECT_EQ(area().notice(), c.notice);
    else
      EXPECT_FALSE(area().notice());
    if (!c.entriesLeft) EXPECT_FALSE(area().emptyCard()->isHidden());
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(area().clearDialog(), nullptr) << "any button closes the dialog";
  }
}

TEST_F(HistoryAreaTest, KeptRecordingsConvertAndRowsDeleteAtOnce) {
  const Entry kept = add("", Kind::discarded, "verworfen");
  EXPECT_EQ(titles(row(0)), (QStringList{"Jetzt umwandeln", "Löschen"}));
  button(row(0), "Jetzt umwandeln")->click();
  ASSERT_EQ(converted.size(), 1u);
  EXPECT_EQ(converted[0], kept.id);
  history.converting.set(kept.id);
  EXPECT_EQ(titles(row(0)), (QStringList{"Löschen"})) << "the converting place replaces the button";
  history.converting.set(std::nullopt);
  button(row(0), "Löschen")->click();
  EXPECT_TRUE(history.entries.get().empty());
  EXPECT_FALSE(area().emptyCard()->isHidden());
}

TEST_F(HistoryAreaTest, TextsNoOneTypedAreShownWithoutHarm) {
  add(std::string(1 << 20, 'x'));
  add("Steuer\x01zeichen \xff\xfe kaputt\r\nund weiter", Kind::dictation, "status\x07");
  ASSERT_EQ(area().rows().size(), 2u);
  area().list()->widget()->adjustSize();
  EXPECT_EQ(row(1).textLabel()->laidOut().lines.size(), 2);
  EXPECT_TRUE(row(1).textLabel()->laidOut().clamped);
  EXPECT_TRUE(titles(row(1)).contains("Ganz lesen"));
  EXPECT_TRUE(row(0).textLabel()->laidOut().lines.join("").contains(QChar(QChar::ReplacementCharacter)));
  area().searchField()->setText("kaputt");
  EXPECT_EQ(area().shown().size(), 1u);
}

TEST_F(HistoryAreaTest, RowsAreMadeAsTheyScrollIntoView) {
  for (int i = 0; i < 100; ++i) add("Eintrag " + std::to_string(i));
  area().show();
  EXPECT_LT(area().rows().size(), 100u);
  QScrollBar* bar = area().list()->verticalScrollBar();
  for (int guard = 0; guard < 1000 && area().rows().size() < 100; ++guard) {
    QCoreApplication::processEvents();
    bar->setValue(bar->maximum());
  }
  EXPECT_EQ(area().rows().size(), 100u);
}

}  // namespace
}  // namespace quindle::app
