// The main window's header in the desktop's font, for three families a Linux desktop ships (DejaVu Sans,
// GNOME's Cantarell, Noto Sans): every control of its three rows is laid out at least as wide as its
// whole text needs (the target chip's "Ziel: Wo die Aufnahme beginnt" among them, which a row too narrow
// cut to "Wo die…eginnt"), inside the header; and the header is as high in every area, and when the window
// is too low for the area, as its rows ask.
#include <gtest/gtest.h>
#include <QApplication>
#include <QFont>

#include <QScrollArea>
#include <QScrollBar>

#include <set>
#include <string>

#include "app/theme/DesktopFonts.h"
#include "app/theme/SharedControls.h"
#include "app/windows/main/MainHeader.h"
#include "app/windows/main/MainView.h"
#include "app/windows/main/MainWindow.h"
#include "app/windows/main/TargetPicker.h"
#include "platform/foundation/json/Json.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/main/MainFixture.h"

namespace quindle::app {
namespace {

using testing_windows::MainFixture;

class HeaderFonts : public ::testing::TestWithParam<const char*>, public MainFixture {
 protected:
  HeaderFonts() {
    was_ = QApplication::font();
    QFont font{QString::fromLatin1(GetParam())};
    font.setPointSizeF(10);
    QApplication::setFont(font);
  }
  ~HeaderFonts() override { QApplication::setFont(was_); }

  static void settle() {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  }
  // Every control of the header that shows a text, as wide as it asks and inside the header.
  static void expectWhole(const MainHeader& header) {
    std::vector<const QWidget*> controls = {&header.targetChip(), &header.onlyClaudeSwitch(), &header.pasteSwitch(),
                                            &header.enterSwitch()};
    for (int area = 0; area < 5; ++area) controls.push_back(&header.areaButton(area));
    for (const QWidget* w : header.findChildren<QAbstractButton*>()) {
      if (std::find(controls.begin(), controls.end(), w) == controls.end()) controls.push_back(w);
    }
    for (const QWidget* w : controls) {
      SCOPED_TRACE(w->accessibleName().toStdString());
      EXPECT_GE(w->width(), w->sizeHint().width());
      const QRect inHeader(w->mapTo(&header, QPoint(0, 0)), w->size());
      EXPECT_TRUE(header.rect().contains(inHeader)) << "outside the header";
    }
  }

  QFont was_;
};

TEST_P(HeaderFonts, EveryTextIsWholeAndTheHeaderKeepsItsHeight) {
  ASSERT_EQ(desktopFamily(FontFamily::sans), QString::fromLatin1(GetParam())) << "the family is not installed";
  MainWindow window{models, {}};
  window.show();
  MainView& view = *window.view();
  MainHeader& header = view.header();
  settle();
  const int height = header.sizeHint().height();
  std::set<int> heights;
  for (const int area : {0, 1, 2, 3, 4, 0}) {
    SCOPED_TRACE(area);
    header.areaButton(area).click();
    settle();
    heights.insert(header.height());
    expectWhole(header);
  }
  EXPECT_EQ(heights, std::set<int>{height});
  // A window too low for its area: the area gives way, never the header.
  view.setHeightLimit([] { return 200; });
  settle();
  EXPECT_EQ(header.height(), height);
  view.setHeightLimit({});

  // A long window title as the target: the chip takes a line of its own, whole.
  settings.targetTitle.set("Terminal – ~/Projekte/quindle");
  settings.targetMode.set("session-1");
  settle();
  expectWhole(header);
  EXPECT_GE(header.height(), height);
}

// As high as it asks, the view shows its area whole: nothing scrolls (the scroll area around the area once
// gave it its least height, which counts wrapped texts at a narrower width, and scrolled by 15 pixels).
TEST_P(HeaderFonts, AViewAsHighAsItAsksScrollsNothing) {
  for (const int area : {0, 1, 2}) {
    SCOPED_TRACE(area);
    ASSERT_TRUE(defaults.set("mainTab", platform::json::Value(area)));
    MainView view(models);
    view.resize(view.sizeHint());
    static_cast<QWidget&>(view).show();
    settle();
    view.resize(view.sizeHint());
    settle();
    const auto areas = view.findChildren<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
    ASSERT_EQ(areas.size(), 1);
    EXPECT_EQ(areas.front()->verticalScrollBar()->maximum(), 0);
  }
  // A failed file's message that fills the line: a scroll bar shown once made it wrap, and stayed (18 px to
  // scroll in Noto Sans).
  job.stage.set(FileJobModel::Stage::failed(
      "Diese Datei ist keine Audio- oder Videodatei (pdf). Möglich sind m4a, mp3, wav, mp4 und ähnliche."));
  ASSERT_TRUE(defaults.set("mainTab", platform::json::Value(1)));
  MainView view(models);
  view.resize(view.sizeHint());
  static_cast<QWidget&>(view).show();
  settle();
  view.resize(view.sizeHint());
  settle();
  const auto areas = view.findChildren<QScrollArea*>(QString(), Qt::FindDirectChildrenOnly);
  ASSERT_EQ(areas.size(), 1);
  EXPECT_EQ(areas.front()->verticalScrollBar()->maximum(), 0) << "failed file";
}

INSTANTIATE_TEST_SUITE_P(DesktopFamilies, HeaderFonts, ::testing::Values("DejaVu Sans", "Cantarell", "Noto Sans"),
                         [](const auto& info) {
                           std::string name = info.param;
                           std::erase(name, ' ');
                           return name;
                         });

}  // namespace
}  // namespace quindle::app
