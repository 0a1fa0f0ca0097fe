// The settings window as the controller and the window self-test use it, offscreen: one window however
// often it is shown, each show on the requested tab with the log line, a self-test of three lines that
// leaves no window behind, and the history and about tabs.
#include "app/windows/settings/SettingsWindow.h"

#include <gtest/gtest.h>
#include <QApplication>
#include <QLabel>
#include <QPushButton>

#include <cstdio>
#include <sstream>

#include "app/windows/settings/AboutTab.h"
#include "app/windows/settings/HistoryTab.h"
#include "app/windows/settings/SettingsView.h"
#include "tests/app/windows/settings/SettingsFixture.h"

namespace quindle::app {
namespace {

using testing_settings::SettingsHarness;

int visibleSettingsWindows() {
  int n = 0;
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->isVisible() && w->windowTitle() == QStringLiteral("Quindle – Einstellungen")) ++n;
  }
  return n;
}

TEST(SettingsWindow, ShowingTwiceKeepsOneWindowOnTheLastTab) {
  SettingsHarness h;
  SettingsWindow window(h.services());
  window.show(SettingsWindow::Tab::general);
  QWidget* first = window.window();
  window.show(SettingsWindow::Tab::about);
  EXPECT_EQ(window.window(), first);
  EXPECT_EQ(visibleSettingsWindows(), 1);
  EXPECT_EQ(window.view()->tab(), 2);
  EXPECT_TRUE(window.view()->page(2)->isVisible());
  EXPECT_EQ(window.view()->size(), QSize(540, 640));
  EXPECT_EQ(first->size(), QSize(540, 640));
  EXPECT_EQ(first->windowTitle(), QStringLiteral("Quindle – Einstellungen"));
  EXPECT_EQ(h.logs, (std::vector<std::string>{"settings window shown (tab 0)", "settings window shown (tab 2)"}));
  first->hide();
}

TEST(SettingsWindow, AClosedWindowComesBackWhereItWasLeft) {
  SettingsHarness h;
  SettingsWindow window(h.services());
  window.show(SettingsWindow::Tab::general);
  window.window()->move(37, 41);
  const QPoint left = window.window()->pos();
  window.window()->close();
  EXPECT_EQ(visibleSettingsWindows(), 0);
  window.show(SettingsWindow::Tab::history);
  EXPECT_EQ(window.window()->pos(), left);
  EXPECT_EQ(window.view()->tab(), 1);
  window.window()->hide();
}

TEST(SettingsWindow, ChoosingATabShowsItsPage) {
  SettingsHarness h;
  SettingsView view(h.services(), 0);
  view.show();
  view.tabButton(1)->click();
  EXPECT_EQ(view.tab(), 1);
  EXPECT_TRUE(view.page(1)->isVisible());
  EXPECT_FALSE(view.page(0)->isVisible());
  EXPECT_EQ(view.tabButton(2)->text(), QStringLiteral("Über"));
}

TEST(SettingsWindow, SelfTestPrintsThreeLinesAndLeavesNoWindow) {
  SettingsHarness h;
  SettingsWindow window(h.services());
  std::ostringstream out;
  window.windowTest(out, 50);
  // The frame is the window system's: the content's 540 x 640 and whatever border it draws around it.
  std::istringstream lines(out.str());
  std::string line;
  int n = 0;
  for (; std::getline(lines, line); ++n) {
    SCOPED_TRACE(line);
    int tab = -1, width = 0, height = 0;
    ASSERT_EQ(std::sscanf(line.c_str(), "[windowtest] settings tab %d ok, frame (%d, %d)", &tab, &width, &height), 3);
    EXPECT_EQ(tab, n);
    EXPECT_GE(width, 540);
    EXPECT_GE(height, 640);
  }
  EXPECT_EQ(n, 3);
  EXPECT_EQ(visibleSettingsWindows(), 0);
  EXPECT_EQ(window.window(), nullptr);
}

TEST(SettingsWindow, HistoryTabOpensTheMainWindowsHistoryOnlyThroughTheController) {
  SettingsHarness h;
  HistoryTab tab(h.services());
  tab.openButton()->click();
  EXPECT_EQ(h.historyOpened, 1);

  SettingsServices withoutController = h.services();
  withoutController.openHistory = {};
  HistoryTab alone(withoutController);
  alone.openButton()->click();  // nothing to open, and nothing breaks
  EXPECT_EQ(h.historyOpened, 1);
}

TEST(SettingsWindow, AboutShowsTheVersionOrAQuestionMark) {
  SettingsHarness h;
  struct Case {
    std::optional<std::string> version;
    QString shown;
  };
  const Case cases[] = {{"1.2.3", "Version 1.2.3"}, {std::nullopt, "Version ?"}, {"", "Version ?"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown.toStdString());
    AboutTab about(c.version);
    EXPECT_EQ(about.versionLine()->text(), c.shown);
  }
}

// The speaker-separation models' licence asks for their names and makers: the about tab gives them.
TEST(SettingsWindow, AboutNamesTheSpeakerSeparationModelsTheirMakersAndLicence) {
  SettingsHarness h;
  AboutTab about(std::string("1.0"));
  QString all;
  for (const QLabel* label : about.findChildren<QLabel*>()) all += label->text() + QLatin1Char('\n');
  for (const char* word : {"speaker-diarization-community-1", "pyannote.audio", "WeSpeaker", "VBx", "CC-BY-4.0"}) {
    EXPECT_TRUE(all.contains(QString::fromUtf8(word))) << word << " in\n" << all.toStdString();
  }
}

}  // namespace
}  // namespace quindle::app
