// The tour on the main window, offscreen: the bubbles' counters and buttons, Return, the bubble under its
// header element, a closed bubble ending the tour, the start a second after the window first shows (not
// with a "TARNWICK_…" variable, not when done, not before a running dictation ends), the start
// notification, and Return and clicks in the window the bubble belongs to. Pictures of the first and the
// last bubble go to build/test/pictures/tour/.
#include "app/windows/tour/TourBubble.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>

#include <filesystem>

#include "app/base/NotificationBus.h"
#include "app/windows/main/MainHeader.h"
#include "app/windows/main/MainView.h"
#include "app/windows/main/MainWindow.h"
#include "app/windows/tour/Tour.h"
#include "app/windows/tour/TourPresenter.h"
#include "core/L10n.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/main/MainFixture.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;

// The fixtures replace the whole environment: the interface language is fixed (German) before they do.
const bool kGerman = [] {
  (void)testing_field::kGermanInterface;
  (void)core::T("Fertig");
  return true;
}();

fs::path picturesFolder() {
  const fs::path folder = fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "pictures" / "tour";
  fs::create_directories(folder);
  return folder;
}

// The bubble on a grey ground, so that its edge and arrow show.
bool savePicture(QWidget& bubble, const std::string& name) {
  QImage image(bubble.size(), QImage::Format_ARGB32);
  image.fill(QColor(128, 128, 128));
  QPainter p(&image);
  p.drawImage(0, 0, testing_windows::picture(bubble));
  p.end();
  return image.save(QString::fromStdString((picturesFolder() / name).string()));
}

struct TourOnWindow : ::testing::Test, testing_windows::MainFixture {
  Tour tour{{scheduler, settings.tourDone, [this](std::string_view line) { logs.emplace_back(line); }}};
  MainModels withTour() {
    MainModels m = models;
    m.tour = &tour;
    return m;
  }
  MainModels tourModels = withTour();
  std::unique_ptr<MainWindow> window;

  void open() {
    window = std::make_unique<MainWindow>(tourModels, [](MainMenuItem::Action) {});
    window->show();
    QApplication::processEvents();
  }
  void wait(double s) {
    scheduler.advance(seconds(s));
    QApplication::processEvents();
  }
  TourBubble* bubble() const { return window->tour()->bubble(); }
  bool logged(const std::string& line) const { return std::count(logs.begin(), logs.end(), line) > 0; }
};

TEST(TourBubble, CounterAndButtonsOfTheFirstAMiddleAndTheLastStep) {
  testing_windows::MainFixture f;
  Tour tour{{f.scheduler, f.settings.tourDone, {}}};
  struct Case {
    int index;
    QString counter;
    bool skip;
    bool back;
    QString next;
  };
  const Case cases[] = {
      {0, "Einführung · 1 von 11", true, false, "Weiter"},
      {2, "Einführung · 3 von 11", true, true, "Weiter"},
      {10, "Einführung · 11 von 11", false, true, "Fertig"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    TourBubble bubble(tour, c.index);
    EXPECT_EQ(bubble.counterText(), c.counter);
    EXPECT_EQ(bubble.titleText().toStdString(), Tour::steps()[static_cast<std::size_t>(c.index)].title);
    EXPECT_EQ(bubble.skipButton() != nullptr, c.skip);
    EXPECT_EQ(bubble.backButton() != nullptr, c.back);
    ASSERT_NE(bubble.nextButton(), nullptr);
    EXPECT_EQ(bubble.nextButton()->text(), c.next);
    if (c.skip) EXPECT_EQ(bubble.skipButton()->text(), "Überspringen");
    if (c.back) EXPECT_EQ(bubble.backButton()->text(), "Zurück");
    bubble.adjustSize();
    EXPECT_EQ(bubble.width(), TourBubble::kWidth);
    // The text wraps within the width and is never cut: the bubble is as high as its content asks.
    EXPECT_GE(bubble.height(), bubble.sizeHint().height());
  }
}

TEST_F(TourOnWindow, StartsASecondAfterTheWindowFirstShowsWithTheBubbleUnderTheAppIcon) {
  quindle::testing::ScopedEnvironment noTarnwick{{"HOME", folder.path().string()}};
  open();
  wait(Tour::kAutostartDelay - 0.01);
  EXPECT_FALSE(logged("tour started"));
  wait(0.01 + Tour::kOpenDelay);
  ASSERT_TRUE(logged("tour started"));
  ASSERT_NE(bubble(), nullptr);
  EXPECT_TRUE(bubble()->isVisible());
  EXPECT_EQ(bubble()->index(), 0);
  QWidget* anchor = window->view()->tourAnchor(0);
  ASSERT_NE(anchor, nullptr);
  EXPECT_EQ(bubble()->mapToGlobal(bubble()->arrowTip()),
            anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height())));
  ASSERT_TRUE(savePicture(*bubble(), "schritt_1.png"));

  // Return presses "Weiter": the next bubble sits under the next element.
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(bubble(), &enter);
  wait(Tour::kOpenDelay + 0.01);
  ASSERT_NE(bubble(), nullptr);
  EXPECT_EQ(bubble()->index(), 1);
  anchor = window->view()->tourAnchor(1);
  EXPECT_EQ(bubble()->mapToGlobal(bubble()->arrowTip()),
            anchor->mapToGlobal(QPoint(anchor->width() / 2, anchor->height())));
  EXPECT_FALSE(settings.tourDone.get());

  // A second show of the window does not start it again.
  window->show();
  wait(2);
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "tour started"), 1);
}

TEST_F(TourOnWindow, ClosingTheBubbleEndsTheTourAsSkipped) {
  quindle::testing::ScopedEnvironment noTarnwick{{"HOME", folder.path().string()}};
  open();
  wait(Tour::kAutostartDelay + Tour::kOpenDelay + Tour::kSettleDelay + 0.01);
  ASSERT_NE(bubble(), nullptr);
  bubble()->close();
  QApplication::processEvents();
  EXPECT_EQ(tour.step.get(), std::nullopt);
  EXPECT_EQ(bubble(), nullptr);
  EXPECT_TRUE(settings.tourDone.get());
  EXPECT_TRUE(logged("tour skipped"));
}

TEST_F(TourOnWindow, FertigOnTheLastBubbleFinishes) {
  open();
  tour.show(10);
  wait(1);
  ASSERT_NE(bubble(), nullptr);
  ASSERT_TRUE(savePicture(*bubble(), "schritt_11.png"));
  bubble()->nextButton()->click();
  QApplication::processEvents();
  EXPECT_EQ(bubble(), nullptr);
  EXPECT_TRUE(settings.tourDone.get());
  EXPECT_TRUE(logged("tour finished"));
  EXPECT_FALSE(logged("tour skipped"));
}

TEST_F(TourOnWindow, NeitherATarnwickVariableNorADoneTourLetsItStartByItselfTheNotificationDoes) {
  // The fixture's environment names the history root with a TARNWICK_ variable.
  open();
  wait(3);
  EXPECT_FALSE(logged("tour started"));
  window.reset();
  settings.tourDone.set(true);
  {
    quindle::testing::ScopedEnvironment noTarnwick{{"HOME", folder.path().string()}};
    open();
    wait(3);
  }
  EXPECT_FALSE(logged("tour started"));
  bus.post(tarnWickStartTour);
  wait(Tour::kOpenDelay + 0.01);
  EXPECT_TRUE(logged("tour started"));
  ASSERT_NE(bubble(), nullptr);
  EXPECT_EQ(bubble()->index(), 0);
  EXPECT_TRUE(settings.tourDone.get());
}

TEST_F(TourOnWindow, AStartByItselfDuringADictationWaitsForItsEnd) {
  quindle::testing::ScopedEnvironment noTarnwick{{"HOME", folder.path().string()}};
  state.setPhase(AppState::Phase::recording());
  open();
  wait(Tour::kAutostartDelay + 2);
  EXPECT_FALSE(logged("tour started"));
  // Converting is still the dictation: the user waits for the text.
  state.setPhase(AppState::Phase::transcribing());
  wait(2);
  EXPECT_FALSE(logged("tour started"));
  EXPECT_EQ(bubble(), nullptr);
  state.setPhase(AppState::Phase::result("Hallo"));
  ASSERT_TRUE(logged("tour started"));
  wait(Tour::kOpenDelay + 0.01);
  ASSERT_NE(bubble(), nullptr);
  EXPECT_EQ(bubble()->index(), 0);
  // A later dictation changes nothing: the tour started once.
  state.setPhase(AppState::Phase::recording());
  state.setPhase(AppState::Phase::idle());
  wait(1);
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "tour started"), 1);
}

TEST_F(TourOnWindow, TheUsersStartDuringADictationReplacesTheWaitingOne) {
  quindle::testing::ScopedEnvironment noTarnwick{{"HOME", folder.path().string()}};
  state.setPhase(AppState::Phase::recording());
  open();
  wait(Tour::kAutostartDelay + 0.5);
  bus.post(tarnWickStartTour);
  wait(Tour::kOpenDelay + Tour::kSettleDelay + 0.01);
  ASSERT_NE(bubble(), nullptr);
  bubble()->skipButton()->click();
  state.setPhase(AppState::Phase::idle());
  wait(1);
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "tour started"), 1);
  EXPECT_EQ(bubble(), nullptr);
}

// The bubble never takes the keyboard: Return in the window it belongs to presses "Weiter", and a click into
// the window beside it ends the tour as skipped.
TEST_F(TourOnWindow, ReturnInTheWindowGoesOnAndAClickBesideTheBubbleSkips) {
  open();
  tour.show(0);
  wait(Tour::kOpenDelay + Tour::kSettleDelay + 0.01);
  ASSERT_NE(bubble(), nullptr);
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  QWidget* inWindow = &window->view()->header();

  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  QApplication::sendEvent(inWindow, &enter);
  wait(Tour::kOpenDelay + Tour::kSettleDelay + 0.01);
  ASSERT_NE(bubble(), nullptr);
  EXPECT_EQ(bubble()->index(), 1);

  const QPoint beside(4, 4);
  QMouseEvent press(QEvent::MouseButtonPress, beside, inWindow->mapToGlobal(beside), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QApplication::sendEvent(inWindow, &press);
  QApplication::processEvents();
  EXPECT_EQ(tour.step.get(), std::nullopt);
  EXPECT_EQ(bubble(), nullptr);
  EXPECT_TRUE(settings.tourDone.get());
  EXPECT_TRUE(logged("tour skipped"));
}

}  // namespace
}  // namespace quindle::app
