// The pages area offscreen, used as a user uses it: the count line, the list's height, the sublines, the
// double click, the row buttons through the desktop seam, the Trash, and pages saved while it is shown.
#include "app/windows/pages/PagesArea.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/base/VirtualScheduler.h"
#include "app/pages/QtPageDesktop.h"
#include "app/windows/common/ClampedLabel.h"
#include "app/windows/common/NoticeLine.h"
#include "app/windows/common/RowButton.h"
#include "app/windows/pages/PageRow.h"
#include "platform/foundation/dates/SkeletonDate.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/WidgetsOf.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TmpfsFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;
[[maybe_unused]] const bool kGerman = testing_field::kGermanInterface;

// Opening and revealing are recorded; the Trash is the real one under the test's data home.
class RecordingDesktop final : public PageDesktop {
 public:
  // Holds an action name with its path, in the order the calls came, so a test can compare the
  // whole sequence. Moves to the Trash are not entered here; they show on disk instead.
  std::vector<std::pair<std::string, fs::path>> calls;
  std::optional<std::string> moveToTrash(const fs::path& file) override { return trash.moveToTrash(file); }
  void openFolder(const fs::path& folder) override { calls.emplace_back("folder", folder); }
  void openFile(const fs::path& file) override { calls.emplace_back("open", file); }
  void reveal(const fs::path& file) override { calls.emplace_back("reveal", file); }

 private:
  QtPageDesktop trash;
};

// Matches the shown text exactly, so the title has to be the German one. The first match wins, and
// the result is null when the row has no such button.
RowButton* button(const QWidget& row, const QString& title) {
  for (RowButton* b : testing_windows::widgetsOf<RowButton>(row))
    if (b->text() == title) return b;
  return nullptr;
}

class PagesAreaTest : public ::testing::Test {
 protected:
  // The members are initialised before this body runs, so the environment below is already in
  // place when the Qt application is asked for.
  PagesAreaTest() {
    testing_field::qtApp();
    fs::create_directories(folder / "home");
    fs::create_directories(folder / "data");
  }

  // The folder alone makes a page a dictation or a transcript. minutesAgo sets its place in the
  // list, newest first: a page written with 1 stands below one written with 0.
  fs::path write(bool dictation, const std::string& name, const std::string& title, const std::string& snippet,
                 int minutesAgo = 0) {
    const fs::path dir = folder / "pages" / (dictation ? "Diktate" : "Transkripte");
    fs::create_directories(dir);
    const fs::path file = dir / (name + ".html");
    // The stream is a temporary and closes at the end of this statement. The time set next
    // therefore stays; a later flush would replace it with the current time.
    std::ofstream(file) << "<html><head><title>" << title << "</title></head><body><p>" << snippet
                        << "</p></body></html>";
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(minutesAgo));
    return file;
  }
  // Built and shown on the first call, so pages and environment changes a test wants in the first
  // listing must come before it. Later calls return the same area.
  PagesArea& area() {
    if (!area_) {
      area_ = std::make_unique<PagesArea>(scheduler, desktop, bus);
      area_->resize(700, 700);
      area_->show();
    }
    return *area_;
  }
  // Looks the row up anew on each call, which matters after a delete has changed the list. at()
  // throws for a row that is not there.
  PageRow& row(std::size_t i) { return *area().rows().at(i); }

  // The order of the members counts. env takes its paths from folder, so folder comes first; area_
  // comes last and is destroyed first, while the scheduler, desktop and bus it was given still
  // exist.
  testing::TempFolder folder{"pages_area_test"};
  // XDG_DATA_HOME puts the home Trash under the test's folder, LANGUAGE yields the German texts
  // the tests compare with, and TZ keeps formatted dates independent of the machine's zone.
  testing::ScopedEnvironment env{{{"TARNWICK_PAGES_ROOT", (folder / "pages").string()},
                                  {"HOME", (folder / "home").string()},
                                  {"XDG_DATA_HOME", (folder / "data").string()},
                                  {"LANGUAGE", "de"},
                                  {"TZ", "UTC"}}};
  VirtualScheduler scheduler;
  RecordingDesktop desktop;
  NotificationBus bus;
  std::unique_ptr<PagesArea> area_;
};

TEST_F(PagesAreaTest, NoPagesShowTheEmptyCardAndNoList) {
  EXPECT_EQ(area().countLabel()->text(), "0 Seiten · 0 Diktate, 0 Transkripte · neueste zuoberst");
  EXPECT_FALSE(area().emptyCard()->isHidden());
  EXPECT_TRUE(area().list()->isHidden());
}

TEST_F(PagesAreaTest, TheListGrowsToFourRows) {
  // A row takes 104 pixels, so three take 312. Four would need 416, but the list stops at 400, and
  // six pages leave it there.
  const std::pair<int, int> cases[] = {{1, 104}, {3, 312}, {4, 400}, {6, 400}};
  // Carries over between the cases, so each adds only the missing pages: one, then two, one and
  // two more.
  int written = 0;
  for (const auto& [pages, height] : cases) {
    SCOPED_TRACE(pages);
    for (; written < pages; ++written) write(written % 2 == 0, "p" + std::to_string(written), "T", "s", written);
    area().hide();
    area().show();  // each appearance lists the pages again
    // Qt delivers layout requests as posted events; they have to run before the height is read.
    QCoreApplication::processEvents();
    EXPECT_EQ(area().list()->height(), height);
    EXPECT_EQ(area().rows().size(), static_cast<std::size_t>(pages));
  }
  // Even numbers were written as dictations: p0, p2 and p4 against p1, p3 and p5.
  const std::size_t dictations = 3, transcripts = 3;
  EXPECT_EQ(area().countLabel()->text().toStdString(), "6 Seiten · " + std::to_string(dictations) + " Diktate, " +
                                                           std::to_string(transcripts) +
                                                           " Transkripte · neueste zuoberst");
}

// In a low window the list gives up height, down to one row, and scrolls itself: the area never needs more
// than it has, so nothing around it scrolls too.
TEST_F(PagesAreaTest, InALowAreaTheListTakesTheRoomThereIsAndScrollsItself) {
  for (int i = 0; i < 6; ++i) write(i % 2 == 0, "p" + std::to_string(i), "T", "s", i);
  area().hide();
  area().show();
  for (const int height : {360, 260}) {
    SCOPED_TRACE(height);
    area().resize(700, height);
    QCoreApplication::processEvents();
    const QScrollArea& list = *area().list();
    // QRect::bottom() is top + height - 1, so in an area 360 high the last row of pixels is 359.
    EXPECT_LE(list.geometry().bottom(), height - 1) << "the list reaches past the area";
    EXPECT_GE(list.height(), 104);
    // Strictly less than the full 400, which shows that the list really gave up height.
    EXPECT_LT(list.height(), 400);
    EXPECT_LE(area().minimumSizeHint().height(), height) << "the area asks for more than it has";
    EXPECT_GT(list.verticalScrollBar()->maximum(), 0);
  }
}
TEST_F(PagesAreaTest, SublinesFollowTheKindOfPage) {
  const auto when = std::chrono::system_clock::time_point(std::chrono::sys_days{std::chrono::year{2026} / 12 / 15}) +
                    std::chrono::hours{14};
  // The expected date comes from the same formatter as a reference, so the cases below test how
  // the subline is put together. The check on the next line pins the day itself.
  const QString date = QString::fromStdString(platform::dates::formatSkeleton(when, "dMMMMyHm", "de"));
  EXPECT_TRUE(date.startsWith("15. Dezember 2026")) << date.toStdString();
  struct Case {
    bool dictation;
    std::string snippet;
    QString want;
  };
  // A dictation shows its text alone and falls back to the date when it has none. A transcript
  // always shows the date, followed by the text if there is any.
  const Case cases[] = {{true, "Nur der Text", "Nur der Text"},
                        {true, "", date},
                        {false, "", date},
                        {false, "Das Gespräch", date + " · Das Gespräch"}};
  for (const Case& c : cases) {
    PagesModel::Page page{"/x.html", c.dictation, "T", c.snippet, when};
    EXPECT_EQ(PageRow::subline(page), c.want);
  }
}

TEST_F(PagesAreaTest, ButtonsAndTheDoubleClickGoThroughTheDesktop) {
  const fs::path page = write(true, "a", "Eine Seite", "Text");
  PageRow& r = row(0);
  QWidget* top = r.topPart();
  const QPointF emptySpace(top->width() - 5, top->height() / 2.0);
  QMouseEvent press(QEvent::MouseButtonPress, emptySpace, top->mapToGlobal(emptySpace), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  // sendEvent hands the event straight to the top part, whichever child lies at that point.
  QCoreApplication::sendEvent(top, &press);
  EXPECT_TRUE(desktop.calls.empty()) << "a single click does nothing";
  QMouseEvent twice(QEvent::MouseButtonDblClick, emptySpace, top->mapToGlobal(emptySpace), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(top, &twice);
  button(r, "Öffnen")->click();
  button(r, "Im Dateimanager")->click();
  for (RowButton* b : testing_windows::widgetsOf<RowButton>(area())) ASSERT_NE(b->text(), "Im Finder");
  const auto folderButton = area().findChildren<QAbstractButton*>();
  for (QAbstractButton* b : folderButton)
    if (b->text() == "Ordner öffnen") {
      EXPECT_EQ(b->toolTip(), "Öffnet den Ordner Tarnwick mit allen Seiten im Dateimanager");
      b->click();
    }
  // The double click and "Öffnen" both open the page, hence two equal entries. A folder button
  // that was not found would leave the last entry missing and fail the comparison.
  const std::vector<std::pair<std::string, fs::path>> want = {
      {"open", page}, {"open", page}, {"reveal", page}, {"folder", folder / "pages"}};
  EXPECT_EQ(desktop.calls, want);
}

TEST_F(PagesAreaTest, DeleteMovesThePageToTheTrashAtOnce) {
  // One minute older, so "Erste" is row 0 and this page moves up when that one goes.
  write(false, "b", "Zweite", "", 1);
  const fs::path page = write(true, "a", "Erste", "Text");
  ASSERT_EQ(area().rows().size(), 2u);
  button(row(0), "Löschen")->click();
  ASSERT_EQ(area().rows().size(), 1u);
  EXPECT_EQ(row(0).page().title, "Zweite");
  EXPECT_FALSE(fs::exists(page));
  EXPECT_TRUE(fs::exists(folder / "data" / "Trash" / "files" / "a.html"));
  // The freedesktop.org Trash keeps each file in files and a record of its origin under the same
  // name in info.
  EXPECT_TRUE(fs::exists(folder / "data" / "Trash" / "info" / "a.html.trashinfo"));
  EXPECT_EQ(area().noticeLine()->text(), "«Erste» liegt im Papierkorb und lässt sich von dort zurückholen.");
  EXPECT_EQ(area().noticeLine()->outcome(), NoticeLine::Outcome::done);
  EXPECT_FALSE(area().noticeLine()->isHidden());
  // Virtual time: the notice's whole display time passes without waiting.
  scheduler.advance(seconds(PagesModel::kNoticeSeconds));
  EXPECT_TRUE(area().noticeLine()->isHidden());
}

// A page on another disk than the home folder goes into that disk's own Trash ($topdir/.Trash-$uid), where
// file managers look for it and from where it can be restored; when that disk takes nothing, the page
// stays where it was and the notice says deleting failed.
TEST_F(PagesAreaTest, APageOnAnotherFileSystemGoesToThatDisksTrash) {
  testing::TmpfsFolder stick(folder / "stick");
  if (!stick) QUINDLE_FIXTURE_MISSING() << stick.why();
  ::setenv("TARNWICK_PAGES_ROOT", (stick.path() / "pages").c_str(), 1);  // the fixture puts it back
  const fs::path dir = stick.path() / "pages" / "Transkripte";
  fs::create_directories(dir);
  std::ofstream(dir / "fern.html") << "<html><head><title>Fern</title></head><body><p>x</p></body></html>";
  std::ofstream(dir / "fest.html") << "<html><head><title>Fest</title></head><body><p>y</p></body></html>";
  // The first call to area() has to come after the pages root was changed, or the fixture's own
  // folder would be listed.
  ASSERT_EQ(area().rows().size(), 2u);
  // Both pages were written at nearly the same moment, so their order is not settled and the row
  // is found by title.
  PageRow* far = nullptr;
  for (PageRow* r : area().rows())
    if (r->page().title == "Fern") far = r;
  ASSERT_NE(far, nullptr);
  button(*far, "Löschen")->click();

  const fs::path trash = stick.path() / (".Trash-" + std::to_string(::getuid()));
  EXPECT_FALSE(fs::exists(dir / "fern.html"));
  EXPECT_TRUE(fs::exists(trash / "files" / "fern.html"));
  std::ifstream info(trash / "info" / "fern.html.trashinfo");
  const std::string text{std::istreambuf_iterator<char>(info), {}};
  EXPECT_NE(text.find("[Trash Info]\nPath="), std::string::npos) << text;
  EXPECT_EQ(area().noticeLine()->text(), "«Fern» liegt im Papierkorb und lässt sich von dort zurückholen.");
  EXPECT_FALSE(fs::exists(folder / "data" / "Trash" / "files" / "fern.html")) << "not copied home";

  // Only now, since the first delete had to write to this disk. An empty string means it worked;
  // otherwise it holds the reason.
  const std::string readOnly = stick.makeReadOnly();
  ASSERT_TRUE(readOnly.empty()) << readOnly;
  ASSERT_EQ(area().rows().size(), 1u);
  button(row(0), "Löschen")->click();
  EXPECT_TRUE(fs::exists(dir / "fest.html")) << "nothing lost";
  ASSERT_EQ(area().rows().size(), 1u);
  EXPECT_TRUE(area().noticeLine()->text().startsWith("Löschen hat nicht geklappt: "))
      << area().noticeLine()->text().toStdString();
}

TEST_F(PagesAreaTest, APageRemovedBySomeoneElseLeavesTheListWithANotice) {
  const fs::path page = write(true, "a", "Weg", "Text");
  ASSERT_EQ(area().rows().size(), 1u);
  fs::remove(page);
  // The row is still listed although its file is gone. The move fails, and the list drops the row
  // all the same.
  button(row(0), "Löschen")->click();
  EXPECT_TRUE(area().rows().empty());
  EXPECT_TRUE(area().noticeLine()->text().startsWith("Löschen hat nicht geklappt: "))
      << area().noticeLine()->text().toStdString();
  EXPECT_EQ(area().noticeLine()->outcome(), NoticeLine::Outcome::failed) << "a failure is drawn as one";
}

TEST_F(PagesAreaTest, APageSavedWhileShownAppearsAtTheTop) {
  write(false, "alt", "Alt", "", 5);
  ASSERT_EQ(area().rows().size(), 1u);
  const fs::path fresh = write(true, "neu", "Neu", "Text");
  // The new row is expected right after the post, without running the event loop.
  bus.post(tarnWickPageSaved, fresh);
  ASSERT_EQ(area().rows().size(), 2u);
  EXPECT_EQ(row(0).page().title, "Neu");
  area().hide();
  write(true, "neuer", "Neuer", "Text");
  bus.post(tarnWickPageSaved);
  // Three pages are on disk by now, but the hidden area still holds its two rows.
  EXPECT_EQ(area().rows().size(), 2u) << "a hidden area lists again when it comes on screen";
  area().show();
  EXPECT_EQ(area().rows().size(), 3u);
}

TEST_F(PagesAreaTest, TitlesNoOneTypedAreShownWithoutHarm) {
  // A control character and two bytes that are not valid UTF-8 in the title, and a snippet far
  // longer than a row is wide.
  write(true, "x", "Kaputt\x01 \xff\xfe Titel", std::string(100000, 'y'));
  ASSERT_EQ(area().rows().size(), 1u);
  const auto labels = testing_windows::widgetsOf<ClampedLabel>(row(0));
  // Keeps the loop below from passing because it found no labels.
  ASSERT_GE(labels.size(), 2u);
  for (ClampedLabel* label : labels) EXPECT_LE(label->laidOut().lines.size(), 1);
}

}  // namespace
}  // namespace quindle::app
