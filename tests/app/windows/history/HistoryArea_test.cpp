// The history area offscreen, used as a user uses it: the header's count, the search, the list's height,
// the rows' actions and their timed marks, the exports, the clear dialog and texts no one typed.
#include "app/windows/history/HistoryArea.h"

#include <gtest/gtest.h>
#include <QClipboard>
#include <QFontMetricsF>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>

#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/windows/common/ClampedLabel.h"
#include "app/windows/common/NoticeLine.h"
#include "app/windows/common/RowButton.h"
#include "app/windows/common/VirtualRowList.h"
#include "app/windows/history/HistoryRow.h"
#include "app/windows/history/HistoryRules.h"
#include "platform/foundation/files/AtomicFile.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/WidgetsOf.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
[[maybe_unused]] const bool kGerman = testing_field::kGermanInterface;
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
  HistoryAreaTest() { testing_field::qtApp(); }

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
  // Shown entry `i`'s row, which must be made.
  HistoryRow& row(std::size_t i) {
    HistoryRow* made = area().rowAt(i);
    if (made == nullptr) throw std::out_of_range("row " + std::to_string(i) + " is not made");
    return *made;
  }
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
  EXPECT_EQ(area().countLabel()->text(), "1 Eintrag · neueste zuoberst · nur auf diesem Computer");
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
  ASSERT_EQ(area().list()->count(), 3u);
  EXPECT_EQ(area().list()->made().size(), 3u);
  area().searchField()->setText("\nerstes");
  ASSERT_EQ(area().shown().size(), 1u) << "a line break is part of the search";
  EXPECT_EQ(area().shown()[0].text, "zweites\nErstes nach dem Umbruch");
}

// Where the area has the room.
TEST_F(HistoryAreaTest, TheListIsAsHighAsItsRowsUntilSomethingIsExpanded) {
  const auto listHeight = [this] {
    area().layout()->activate();
    return area().list()->height();
  };
  const int want[] = {120, 120, 240, 360, 420, 420};
  for (int n = 0; n <= 5; ++n) {
    SCOPED_TRACE(n);
    if (n > 0) add(std::string(200, 'a') + std::to_string(n));
    EXPECT_EQ(listHeight(), want[n]);
  }
  button(row(0), "Ganz lesen")->click();
  EXPECT_EQ(listHeight(), 580);
  EXPECT_EQ(titles(row(0)), (QStringList{"Kopieren", "Zuklappen", "Exportieren", "Löschen"}));
  EXPECT_EQ(row(0).textLabel()->maxLines(), 0);
  area().searchField()->setText("a1");
  ASSERT_EQ(area().shown().size(), 1u);
  EXPECT_EQ(listHeight(), 580) << "the expanded row was searched out of the list";
}

// In a low window the list gives up height, down to one row, and scrolls itself: the area never needs more
// than it has, so nothing around it scrolls too.
TEST_F(HistoryAreaTest, InALowAreaTheListTakesTheRoomThereIsAndScrollsItself) {
  for (int n = 0; n < 5; ++n) add(std::string(200, 'a') + std::to_string(n));
  area().show();
  for (const int height : {420, 330}) {
    SCOPED_TRACE(height);
    area().resize(700, height);
    QCoreApplication::processEvents();
    const VirtualRowList& list = *area().list();
    EXPECT_LE(list.geometry().bottom(), height - 1) << "the list reaches past the area";
    EXPECT_GE(list.height(), 120);
    EXPECT_LT(list.height(), 420);
    EXPECT_LE(area().minimumSizeHint().height(), height) << "the area asks for more than it has";
    EXPECT_GT(list.verticalScrollBar()->maximum(), 0);
  }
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
  EXPECT_EQ(area().noticeLine()->outcome(), NoticeLine::Outcome::done);
  EXPECT_STREQ(area().noticeLine()->symbol(), "emblem-ok");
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
  // Drawn as a failure: the warning triangle, not the check mark of a done export.
  EXPECT_EQ(area().noticeLine()->outcome(), NoticeLine::Outcome::failed);
  EXPECT_STREQ(area().noticeLine()->symbol(), "dialog-warning");
  area().exportAll();
  EXPECT_EQ(area().noticeLine()->outcome(), NoticeLine::Outcome::failed) << "the export of the whole list too";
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
  ASSERT_EQ(area().list()->made().size(), 2u);
  area().show();
  QCoreApplication::processEvents();
  EXPECT_EQ(row(1).textLabel()->laidOut().lines.size(), 2);
  EXPECT_TRUE(row(1).textLabel()->laidOut().clamped);
  EXPECT_TRUE(titles(row(1)).contains("Ganz lesen"));
  EXPECT_TRUE(row(0).textLabel()->laidOut().lines.join("").contains(QChar(QChar::ReplacementCharacter)));
  area().searchField()->setText("kaputt");
  EXPECT_EQ(area().shown().size(), 1u);
}

// A long history as a user scrolls it: only the rows in view and near it are made, the heights of the others
// guessed; the list must still look like one column of whole rows.
class HistoryListTest : public HistoryAreaTest {
 protected:
  // `n` entries, newest first: every fourth long, every seventh on two lines, every ninth a kept recording
  // with a status, the rest short; every tenth expanded. The oldest (the list's last) is long and expanded,
  // on many lines: the row whose guess is the least sure.
  void fill(std::size_t n) {
    std::vector<Entry> entries;
    for (std::size_t i = 0; i < n; ++i) {
      std::string text = "Eintrag " + std::to_string(i) + ": kurz";
      if (i % 4 == 0) {
        text.clear();
        for (int w = 0; w < 12; ++w) text += "ein längerer Satz mit Wörtern " + std::to_string(w) + " ";
      }
      if (i % 7 == 0) text += "\nzweite Zeile";
      if (i + 1 == n) {
        for (int line = 0; line < 30; ++line)
          text += "\nZeile " + std::to_string(line) + " " + std::string(line * 7, 'w');
      }
      const bool kept = i % 9 == 0 && i + 1 != n;
      Entry e = Entry::make(kept ? "" : text, kept ? Kind::discarded : Kind::dictation);
      if (kept) e.status = "verworfen, nicht eingefügt";
      if (i % 3 == 0 && !kept) e.status = "eingefügt";
      entries.push_back(std::move(e));
    }
    history.entries.set(entries);
    for (std::size_t i = 0; i < n; ++i) {
      if (i % 10 == 0 || i + 1 == n) area().toggle(entries[i].id);
    }
  }
  void showArea() {
    area().show();
    area().activateWindow();
    QCoreApplication::processEvents();
  }
  QScrollBar& bar() { return *area().list()->verticalScrollBar(); }
  void scrollTo(int value) {
    bar().setValue(value);
    QCoreApplication::processEvents();
  }
  // Where row `i` is in the view's own coordinates.
  QRect inView(std::size_t i) { return row(i).geometry().translated(area().list()->widget()->pos()); }

  // Every row that reaches into the view is made and shown; each made row is as high as its content at the
  // list's width and, when the row before it is made too, 8 below it; the scroll range ends with the column.
  void expectOneColumn() {
    VirtualRowList& list = *area().list();
    const int value = bar().value();
    const int view = list.viewport()->height();
    const int width = list.viewport()->width();
    EXPECT_EQ(list.widget()->y(), -value);
    EXPECT_EQ(bar().maximum(), std::max(0, list.columnHeight() - view));
    for (std::size_t i = 0; i < list.count(); ++i) {
      const int top = list.topOf(i);
      const HistoryRow* made = area().rowAt(i);
      if (top + list.heightOf(i) > value && top < value + view) EXPECT_NE(made, nullptr) << "row " << i << " in view";
      if (made == nullptr) continue;
      EXPECT_FALSE(made->isHidden()) << i;
      EXPECT_EQ(made->geometry(), QRect(0, top, width, made->heightAt(width))) << "row " << i;
      if (i > 0 && area().rowAt(i - 1) != nullptr)
        EXPECT_EQ(top, area().rowAt(i - 1)->geometry().bottom() + 1 + VirtualRowList::kSpacing) << "row " << i;
    }
  }
  // Rows within two screens of the view on either side are kept, the others released: at most five
  // screens' worth of the shortest row.
  void expectFewMade() {
    const int view = area().list()->viewport()->height();
    const std::size_t most =
        static_cast<std::size_t>(5 * view / (HistoryRow::kLeastHeight + VirtualRowList::kSpacing)) + 2;
    EXPECT_LE(area().list()->made().size(), most);
  }
};

TEST_F(HistoryListTest, ScrollingToTheEndShowsTheLastEntryWhole) {
  fill(300);
  showArea();
  expectOneColumn();
  EXPECT_EQ(area().list()->height(), 580);
  // Dragged to the end at once, and moved there step by step: either way the last row ends the view.
  for (const int step : {0, 251}) {
    SCOPED_TRACE(step);
    scrollTo(0);
    if (step == 0) {
      scrollTo(bar().maximum());
    } else {
      for (int guard = 0; guard < 10000 && bar().value() < bar().maximum(); ++guard) scrollTo(bar().value() + step);
    }
    expectOneColumn();
    expectFewMade();
    EXPECT_EQ(bar().value(), bar().maximum());
    ASSERT_NE(area().rowAt(299), nullptr);
    const QRect last = inView(299);
    EXPECT_EQ(last.bottom() + 1, area().list()->viewport()->height());
    EXPECT_EQ(row(299).textLabel()->maxLines(), 0);
    EXPECT_FALSE(row(299).textLabel()->laidOut().clamped);
    EXPECT_EQ(area().rowAt(0), nullptr) << "the top rows are far out of view";
  }
  scrollTo(0);
  expectOneColumn();
  EXPECT_EQ(inView(0).top(), 0);
}

TEST_F(HistoryListTest, AnExpandedRowTakesItsWholeTextAndTheRowsBelowMoveDown) {
  fill(200);
  showArea();
  // A long row near the top: expanding it keeps it where it is and moves the rows under it.
  std::size_t at = 0;
  while (!titles(row(at)).contains("Ganz lesen")) ++at;
  scrollTo(area().list()->topOf(at));
  const QRect before = inView(at);
  button(row(at), "Ganz lesen")->click();
  QCoreApplication::processEvents();
  EXPECT_EQ(inView(at).top(), before.top());
  EXPECT_GT(inView(at).height(), before.height());
  EXPECT_FALSE(row(at).textLabel()->laidOut().clamped);
  EXPECT_GE(row(at).textLabel()->height(), static_cast<int>(row(at).textLabel()->laidOut().height));
  expectOneColumn();
  // A row far down, expanded before it was ever made: its height is guessed, and right once it shows.
  const History::Entry& far = history.entries.get()[152];
  area().toggle(far.id);
  EXPECT_EQ(area().rowAt(152), nullptr);
  scrollTo(area().list()->topOf(152));
  ASSERT_NE(area().rowAt(152), nullptr);
  EXPECT_EQ(row(152).textLabel()->maxLines(), 0);
  EXPECT_FALSE(row(152).textLabel()->laidOut().clamped);
  EXPECT_EQ(inView(152).top(), 0) << "the view holds on the row it was moved to";
  expectOneColumn();
}

TEST_F(HistoryListTest, ASearchThatShrinksTheListFarDownShowsItsMatches) {
  fill(300);
  add("der gesuchte Treffer");
  add("noch ein TREFFER");
  showArea();
  scrollTo(bar().maximum());
  area().searchField()->setText("treffer");
  QCoreApplication::processEvents();
  ASSERT_EQ(area().list()->count(), 2u);
  EXPECT_EQ(area().list()->made().size(), 2u);
  EXPECT_EQ(bar().value(), 0);
  EXPECT_EQ(inView(0).top(), 0);
  EXPECT_EQ(row(0).entry().text, "noch ein TREFFER");
  expectOneColumn();
  // And back to everything: the view is filled again.
  area().searchField()->clear();
  QCoreApplication::processEvents();
  EXPECT_EQ(area().list()->count(), 302u);
  expectOneColumn();
}

TEST_F(HistoryListTest, FocusAndMarksSurviveScrollingAwayAndBack) {
  fill(300);
  showArea();
  ASSERT_EQ(QApplication::activeWindow(), &area());
  RowButton* focused = button(row(2), "Exportieren");
  ASSERT_NE(focused, nullptr);
  focused->setFocus(Qt::MouseFocusReason);
  button(row(1), "Kopieren")->click();
  HistoryRow* focusedRow = &row(2);
  scrollTo(bar().maximum());
  EXPECT_EQ(area().rowAt(1), nullptr) << "released far out of view";
  EXPECT_EQ(area().rowAt(2), focusedRow) << "the row holding the focus stays";
  scrollTo(0);
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::focusWidget(), focused);
  EXPECT_EQ(area().rowAt(2), focusedRow);
  EXPECT_EQ(titles(row(1)).front(), "Kopiert") << "a row made again shows the area's marks";
  expectOneColumn();
}

TEST_F(HistoryListTest, TabWalksTheRowsInTheirOrderMakingThemAsItGoes) {
  fill(60);
  showArea();
  const auto tab = [](bool forward) {
    QKeyEvent press(QEvent::KeyPress, forward ? Qt::Key_Tab : Qt::Key_Backtab, Qt::NoModifier);
    QApplication::sendEvent(QApplication::focusWidget(), &press);
    QCoreApplication::processEvents();
  };
  area().searchField()->setFocus(Qt::MouseFocusReason);
  for (int i = 0; i < 3 && !area().list()->isAncestorOf(QApplication::focusWidget()); ++i) tab(true);
  ASSERT_EQ(QApplication::focusWidget(),
            titles(row(0)).isEmpty() ? nullptr : testing_windows::widgetsOf<RowButton>(row(0)).front());
  std::size_t at = 0;
  int stops = 0;
  while (true) {
    QWidget* focus = QApplication::focusWidget();
    ASSERT_NE(focus, nullptr);
    if (!area().list()->isAncestorOf(focus)) break;
    const std::size_t now = [&] {
      for (const auto& [index, made] : area().list()->made())
        if (made->isAncestorOf(focus)) return index;
      return std::size_t{9999};
    }();
    ASSERT_TRUE(now == at || now == at + 1) << "from row " << at << " to " << now;
    at = now;
    const QRect shown = focus->geometry().translated(focus->parentWidget()->mapTo(area().list()->viewport(), QPoint()));
    EXPECT_TRUE(area().list()->viewport()->rect().contains(shown)) << "row " << at << " is in view";
    ASSERT_LT(++stops, 1000);
    tab(true);
  }
  EXPECT_EQ(at, 59u) << "every row was walked";
  // Backwards from the list's first row leaves it for the tools above.
  scrollTo(0);
  testing_windows::widgetsOf<RowButton>(row(0)).front()->setFocus(Qt::TabFocusReason);
  tab(false);
  EXPECT_FALSE(area().list()->isAncestorOf(QApplication::focusWidget()));
  EXPECT_TRUE(area().toolRow()->isAncestorOf(QApplication::focusWidget()));
}

TEST_F(HistoryListTest, DeletingARowFarDownClosesTheGap) {
  fill(300);
  showArea();
  scrollTo(area().list()->topOf(200));
  const std::string next = row(201).entry().text;
  button(row(200), "Löschen")->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QCoreApplication::processEvents();
  EXPECT_EQ(area().list()->count(), 299u);
  EXPECT_EQ(row(200).entry().text, next);
  EXPECT_EQ(inView(200).top(), 0);
  expectOneColumn();
}

// A row's text as the mouse selects it: a drag over a folded text, Ctrl+C, Tab on to the row's buttons, a
// click on a button, a double click on a word, and the row released far out of view while its text was
// selected.
TEST_F(HistoryListTest, ARowsTextIsSelectedCopiedAndLetGoAsAUserDoes) {
  fill(60);
  showArea();
  ASSERT_EQ(QApplication::activeWindow(), &area());
  // A press gives the focus as the application gives it for a press from the desktop.
  const auto mouse = [](QWidget& w, QEvent::Type type, QPointF at, Qt::MouseButtons held) {
    if (type == QEvent::MouseButtonPress && (w.focusPolicy() & Qt::ClickFocus) != 0) w.setFocus(Qt::MouseFocusReason);
    QMouseEvent event(type, at, w.mapToGlobal(at), Qt::LeftButton, held, Qt::NoModifier);
    QApplication::sendEvent(&w, &event);
  };
  const auto doubleClick = [&](QWidget& w, QPointF at) {
    mouse(w, QEvent::MouseButtonPress, at, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
    mouse(w, QEvent::MouseButtonDblClick, at, Qt::LeftButton);
    mouse(w, QEvent::MouseButtonRelease, at, Qt::NoButton);
  };
  const auto key = [](int code, Qt::KeyboardModifiers modifiers) {
    QKeyEvent press(QEvent::KeyPress, code, modifiers, code == Qt::Key_C ? QStringLiteral("c") : QString());
    QApplication::sendEvent(QApplication::focusWidget(), &press);
  };
  ClampedLabel& text = *row(4).textLabel();
  const std::string whole = row(4).entry().text;
  ASSERT_TRUE(text.laidOut().clamped) << "a folded long text";
  const double line = QFontMetricsF(text.textFont()).lineSpacing();

  // From the first line's start to below the text: the two lines that show, no more.
  mouse(text, QEvent::MouseButtonPress, {0, line / 2}, Qt::LeftButton);
  mouse(text, QEvent::MouseMove, {text.width() / 2.0, line * 1.5}, Qt::LeftButton);
  mouse(text, QEvent::MouseMove, {text.width() + 40.0, text.height() + 40.0}, Qt::LeftButton);
  mouse(text, QEvent::MouseButtonRelease, {text.width() + 40.0, text.height() + 40.0}, Qt::NoButton);
  const QString selected = text.selectedText();
  EXPECT_EQ(QApplication::focusWidget(), &text);
  const QString lastShown = text.laidOut().lines[1].chopped(1);
  EXPECT_TRUE(selected.endsWith(lastShown)) << selected.toStdString();
  EXPECT_TRUE(QString::fromStdString(whole).startsWith(selected));
  EXPECT_LT(selected.size(), QString::fromStdString(whole).size());

  QGuiApplication::clipboard()->setText("vorher");
  key(Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QGuiApplication::clipboard()->text(), selected);
  EXPECT_EQ(clipboard.text(), "") << "the row's own copy is not asked";

  // Tab goes on to the row's first button and lets go of the selection.
  key(Qt::Key_Tab, Qt::NoModifier);
  EXPECT_EQ(QApplication::focusWidget(), button(row(4), "Kopieren"));
  EXPECT_EQ(text.selectedText(), QString());

  // A double click on a word; then a click on the row's button does what the button does and clears it.
  const QString first = text.laidOut().lines[0];
  const QPointF inSecondWord(QFontMetricsF(text.textFont()).horizontalAdvance(first.left(first.indexOf(' ') + 2)),
                             line / 2);
  doubleClick(text, inSecondWord);
  EXPECT_EQ(text.selectedText(), first.section(' ', 1, 1));
  RowButton& copy = *button(row(4), "Kopieren");
  const QPointF middle = QRectF(copy.rect()).center();
  mouse(copy, QEvent::MouseButtonPress, middle, Qt::LeftButton);
  mouse(copy, QEvent::MouseButtonRelease, middle, Qt::NoButton);
  EXPECT_EQ(clipboard.text(), whole);
  EXPECT_EQ(area().rowAt(4)->textLabel()->selectedText(), QString()) << "the click elsewhere cleared it";

  // Selected and far out of view: the row holding the focus stays; once the focus is elsewhere it is
  // released, and made again without a selection.
  HistoryRow* held = &row(4);
  ClampedLabel& again = *held->textLabel();
  doubleClick(again, inSecondWord);
  ASSERT_EQ(QApplication::focusWidget(), &again);
  ASSERT_FALSE(again.selectedText().isEmpty());
  scrollTo(bar().maximum());
  EXPECT_EQ(area().rowAt(4), held);
  area().searchField()->setFocus(Qt::MouseFocusReason);
  scrollTo(bar().maximum() - 1);
  QCoreApplication::processEvents();
  EXPECT_EQ(area().rowAt(4), nullptr);
  scrollTo(0);
  EXPECT_EQ(row(4).textLabel()->selectedText(), QString());
  expectOneColumn();
}

// What became of the history's file (set aside at start, older entries moved out) is said above the list while
// the application runs, as a warning; a recording whose conversion failed offers to convert it again and says the
// conversion failed, never that nothing was heard.
TEST_F(HistoryAreaTest, TheFilesFateAndAFailedConversionAreSaid) {
  EXPECT_TRUE(area().fileNotice()->isHidden());
  const std::string aside =
      "Der Verlauf ließ sich nicht ganz lesen: ihr Inhalt ist kein Verlauf. Die Datei bleibt "
      "unverändert als „history.json.corrupt“ erhalten.";
  history.notice.set(aside);
  EXPECT_FALSE(area().fileNotice()->isHidden());
  EXPECT_EQ(area().fileNotice()->text().toStdString(), aside);
  EXPECT_EQ(area().fileNotice()->outcome(), NoticeLine::Outcome::failed);
  area_.reset();
  EXPECT_EQ(area().fileNotice()->text().toStdString(), aside) << "a new area says it too";
  scheduler.advance(seconds(60));
  EXPECT_FALSE(area().fileNotice()->isHidden()) << "it stays";

  const Entry failed = add("", Kind::discarded, "Umwandlung fehlgeschlagen");
  EXPECT_EQ(titles(row(0)), (QStringList{"Erneut umwandeln", "Löschen"}));
  EXPECT_EQ(
      row(0).textLabel()->text(),
      "Die Umwandlung ist fehlgeschlagen. Die Aufnahme ist gesichert, «Erneut umwandeln» versucht es noch einmal.");
  button(row(0), "Erneut umwandeln")->click();
  ASSERT_EQ(converted.size(), 1u);
  EXPECT_EQ(converted[0], failed.id);
  add("", Kind::discarded, "nichts erkannt");
  EXPECT_EQ(titles(row(0)), (QStringList{"Jetzt umwandeln", "Löschen"}));
}

}  // namespace
}  // namespace quindle::app
