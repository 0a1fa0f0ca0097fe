// The main window on Qt's offscreen platform: one window made once, its fixed width, the area chosen by
// "mainTab" (also from bad stored values), the header's switches and their rules, the file dot, the
// kicker colour, the rebuild on a palette change, the tour anchors and the self-test's lines.
#include "app/windows/main/MainWindow.h"

#include <gtest/gtest.h>
#include <QComboBox>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/theme/Palette.h"
#include "app/theme/SharedControls.h"
#include "app/theme/Theme.h"
#include "app/windows/common/Appearance.h"
#include "app/windows/common/AreaScrollBar.h"
#include "app/windows/main/MainHeader.h"
#include "app/windows/main/MainView.h"
#include "app/windows/main/TargetPicker.h"
#include "app/windows/main/ThemedLabel.h"
#include "platform/foundation/json/Json.h"
#include "tests/app/field/QtFieldEvents.h"
#include "tests/app/windows/main/MainFixture.h"
#include "tests/app/windows/settings/SettingsFixture.h"

namespace quindle::app {
namespace {

using testing_windows::MainFixture;

// MainFixture is a base and window a member, so the QApplication, the settings and the models all
// exist before the window is made and are destroyed after it. Each test gets its own instance, and
// with it an empty log and a defaults file of its own.
class MainWindowTest : public ::testing::Test, public MainFixture {
 protected:
  MainWindow window{models, {}};

  // Counts whole lines that equal the text exactly, among those the window wrote through
  // models.log; a line with anything appended would not count.
  [[nodiscard]] int shownLines() const {
    return static_cast<int>(std::count(logs.begin(), logs.end(), std::string("main window shown")));
  }
  // Dereferences the pointer unchecked, so a test shows the window first. Fetch the view anew
  // after a palette change: the rebuild deletes the old one, and a reference kept from before
  // would dangle.
  [[nodiscard]] MainView& view() const { return *window.view(); }
  // The cast gives null for an area widget of another type, so a real area counts as "no
  // placeholder" rather than failing. The title goes through uiText, as the label's own text is in
  // the interface language.
  [[nodiscard]] bool placeholderShown(const char* german) const {
    const auto* label = dynamic_cast<const ThemedLabel*>(view().areaWidget());
    return label != nullptr && label->objectName() == "areaPlaceholder" && label->text() == uiText(german);
  }
};

TEST_F(MainWindowTest, ShowMakesOneFixedWindowOnceAndLogsEachTime) {
  window.show();
  QMainWindow* first = window.window();
  ASSERT_NE(first, nullptr);
  // Hidden through the shell itself, so that the second show() has something to bring back; the
  // pointer comparison then proves that no second window was made.
  window.window()->hide();
  window.show();
  EXPECT_EQ(window.window(), first);
  EXPECT_EQ(shownLines(), 2);
  EXPECT_EQ(first->windowTitle(), "Quindle");
  EXPECT_EQ(view().width(), 640);
  EXPECT_EQ(first->width(), 640);
  // Not resizable: the window manager is given one size as both smallest and largest.
  EXPECT_EQ(first->minimumSize(), first->maximumSize());
}

TEST_F(MainWindowTest, MainTabChoosesTheAreaAndBadValuesStillOpenTheWindow) {
  struct Case {
    platform::json::Value stored;
    MainArea area;
    int selected;  // -1: no area button selected
  };
  // Numbers outside 0 to 4, such as 7, -1 and 1e300, open the settings with no button selected. A
  // fraction loses its decimals, so 2.7 opens area 2, and a string or null counts as 0, the
  // dictation.
  const std::vector<Case> cases = {
      {platform::json::Value(0), MainArea::dictation, 0},     {platform::json::Value(3), MainArea::history, 3},
      {platform::json::Value(4), MainArea::settings, 4},      {platform::json::Value(7), MainArea::settings, -1},
      {platform::json::Value(-1), MainArea::settings, -1},    {platform::json::Value("zwei"), MainArea::dictation, 0},
      {platform::json::Value(2.7), MainArea::pages, 2},       {platform::json::Value(), MainArea::dictation, 0},
      {platform::json::Value(1e300), MainArea::settings, -1},
  };
  window.show();
  // The window is already open here, so each case also covers the change from the area before it,
  // not only a first opening.
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::json::dump(c.stored));
    ASSERT_TRUE(defaults.set("mainTab", c.stored));
    window.show();
    EXPECT_EQ(view().area(), c.area);
    // With selected at -1 no index matches, so the same comparison demands that all five buttons
    // are off.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(view().header().areaButton(i).selected(), i == c.selected) << i;
  }
  ASSERT_TRUE(defaults.set("mainTab", platform::json::Value(-1)));
  window.show();
  EXPECT_TRUE(placeholderShown("Einstellungen"));
}

TEST_F(MainWindowTest, AnAreaButtonStoresItsNumberAndShowsItsArea) {
  window.show();
  view().header().areaButton(3).click();
  EXPECT_EQ(defaults.object("mainTab"), platform::json::Value(3));
  EXPECT_EQ(view().area(), MainArea::history);
  EXPECT_TRUE(view().header().areaButton(3).selected());
  EXPECT_FALSE(view().header().areaButton(0).selected());
}

// The fixture's own window was made from models without settings services, so this test points
// models at a set of them and builds a second window. The services are declared before that window
// and therefore outlive it.
TEST_F(MainWindowTest, OnALowScreenTheAreaScrollsInsideAndTheTopEdgeStaysPut) {
  testing_settings::FakePasteAccess access;
  const SettingsServices services{.settings = settings,
                                  .notifications = bus,
                                  .pasteAccess = access,
                                  .log = {},
                                  .version = std::nullopt,
                                  .openHistory = {},
                                  .appLanguage = [] { return std::optional<std::string>(); },
                                  .setAppLanguage = {},
                                  .launch = {},
                                  .executable = {},
                                  .quit = {},
                                  .fnHasSystemAction = [] { return false; },
                                  .modelLanguages = [] { return core::Constants::whisperLanguages(); }};
  models.settingsServices = &services;
  MainWindow withSettings{models, {}};
  withSettings.show();
  QWidget& shell = *withSettings.window();
  MainView& view = *withSettings.view();
  const QRect free = shell.screen()->availableGeometry();
  const auto frame = [&shell] { return shell.frameGeometry(); };
  // Handling one event can post others, as a resize does for the layout; a few rounds let the
  // geometry come to rest before it is read.
  const auto settle = [] {
    for (int i = 0; i < 3; ++i) QApplication::processEvents();
  };
  // The settings with the frame and the menu need more than this screen has (the offscreen screen is 800
  // high): the view is held lower than it would be.
  view.header().areaButton(4).click();
  settle();
  // The precondition of everything below: if the settings fitted on this screen, nothing would
  // have to scroll and the later checks would prove nothing.
  ASSERT_GT(view.naturalHeight(), view.height());
  EXPECT_LE(frame().height(), free.height());
  EXPECT_GE(frame().top(), free.top());
  EXPECT_LE(frame().bottom(), free.bottom());
  // The form scrolls inside, with the areas' own bar: its end can be reached.
  std::vector<AreaScrollBar*> bars;
  // Only a visible bar with a range above 0 counts, that is, one that really has something to
  // scroll.
  for (AreaScrollBar* bar : view.findChildren<AreaScrollBar*>()) {
    if (bar->isVisible() && bar->maximum() > 0) bars.push_back(bar);
  }
  ASSERT_EQ(bars.size(), 1u) << "one bar scrolls, not one inside another";
  // The search also finds hidden bars, and those may be of the stock kind; each one that shows
  // must be an AreaScrollBar.
  for (const QScrollBar* bar : view.findChildren<QScrollBar*>()) {
    EXPECT_TRUE(!bar->isVisible() || dynamic_cast<const AreaScrollBar*>(bar) != nullptr) << "no stock scroll bar";
  }

  // The user puts the window a little lower; every area keeps its top edge there, and its height.
  view.header().areaButton(0).click();
  settle();
  // Measured with the dictation area shown, before the move: this is the height that each area in
  // the loop below has to keep.
  const int lower = frame().height();
  shell.move(shell.x(), free.top() + 40);
  settle();
  // The dictation area is shown at the start, so this order enters the tall settings twice from
  // area 0 and leaves them once for area 3 and once for area 1.
  for (const int area : {4, 3, 0, 4, 1}) {
    SCOPED_TRACE(area);
    view.header().areaButton(area).click();
    settle();
    EXPECT_EQ(frame().top(), free.top() + 40);
    EXPECT_EQ(frame().height(), lower);
    EXPECT_LE(frame().bottom(), free.bottom());
  }
  // Placed lower than the window reaches, by the user: another area neither moves it nor changes its height.
  shell.move(shell.x(), free.bottom() - 200);
  settle();
  // Read back after the events are handled, so the comparison is with where the window really came
  // to lie, not with the position asked for.
  const QRect placed = frame();
  view.header().areaButton(4).click();
  settle();
  EXPECT_EQ(frame(), placed);
}

TEST_F(MainWindowTest, PasteOffDisablesEnterAndOnlyClaudeKeepingTheirValues) {
  // All three start switched on, so that a value wrongly cleared along with pasting would show as
  // a change.
  settings.pressEnter.set(true);
  settings.onlyClaudeCode.set(true);
  settings.autoPaste.set(true);
  window.show();
  MainHeader& header = view().header();
  EXPECT_TRUE(header.enterSwitch().isEnabled());
  EXPECT_EQ(header.enterSwitch().toolTip(),
            uiText("Nach dem Einfügen Enter drücken, z. B. um in Claude Code abzuschicken"));

  header.pasteSwitch().click();
  EXPECT_FALSE(settings.autoPaste.get());
  EXPECT_FALSE(header.enterSwitch().isEnabled());
  EXPECT_FALSE(header.onlyClaudeSwitch().isEnabled());
  EXPECT_TRUE(header.pasteSwitch().isEnabled());
  EXPECT_EQ(header.enterSwitch().toolTip(), uiText("Geht nur zusammen mit «Einfügen»"));
  EXPECT_TRUE(settings.pressEnter.get());
  EXPECT_TRUE(settings.onlyClaudeCode.get());
  // A disabled switch takes no click and shows off.
  header.enterSwitch().click();
  // The stored value and the picture differ on purpose: the setting stays true while the disabled
  // switch shows off, which is how the choice can return once pasting is on again.
  EXPECT_TRUE(settings.pressEnter.get());
  EXPECT_FALSE(header.enterSwitch().shownOn());

  // Changed elsewhere (the tray menu), the header follows.
  settings.autoPaste.set(true);
  // No click here: the setting alone changes, and the header has to notice it. The Enter switch
  // shows on at once because its own value was never touched.
  EXPECT_TRUE(header.enterSwitch().isEnabled());
  EXPECT_TRUE(header.enterSwitch().shownOn());
}

TEST_F(MainWindowTest, TheFileButtonCarriesTheDotWhileAJobWorksElsewhere) {
  struct Case {
    FileJobModel::Stage stage;
    int tab;
    bool dot;
  };
  const Case cases[] = {
      {FileJobModel::Stage::working(), 3, true},  {FileJobModel::Stage::working(), 0, true},
      {FileJobModel::Stage::working(), 1, false}, {FileJobModel::Stage::idle(), 3, false},
      {FileJobModel::Stage::naming(), 3, false},
  };
  window.show();
  // The dot needs both conditions, a stage of working and an area other than the file area (1).
  // Naming gives no dot, even from area 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tab);
    job.stage.set(c.stage);
    view().selectTab(c.tab);
    EXPECT_EQ(view().header().areaButton(1).dot(), c.dot);
    for (int i : {0, 2, 3, 4}) EXPECT_FALSE(view().header().areaButton(i).dot());
  }
  // The job ends while another area is shown: the dot goes.
  job.stage.set(FileJobModel::Stage::working());
  view().selectTab(3);
  // Makes sure the dot was there, so that its absence after the job has ended means it was
  // removed.
  ASSERT_TRUE(view().header().areaButton(1).dot());
  job.stage.set(FileJobModel::Stage::saved());
  EXPECT_FALSE(view().header().areaButton(1).dot());
}

// 65 % of the channel and 35 % of white, rounded half away from zero, worked per channel here.
std::uint32_t towardWhite(std::uint32_t word) {
  // Worked on a 0xRRGGBB word, with anything above the red byte dropped. A channel of 0x80 gives
  // 128 × 0.65 + 89.25 = 172.45, which becomes 172, or 0xAC. For values that are not negative,
  // adding 0.5 and taking the floor rounds half away from zero.
  std::uint32_t out = 0;
  for (int shift : {16, 8, 0}) {
    const double channel = static_cast<double>((word >> shift) & 0xFF);
    out |= static_cast<std::uint32_t>(std::floor(channel * 0.65 + 255 * 0.35 + 0.5)) << shift;
  }
  return out;
}

TEST_F(MainWindowTest, TheKickerColourFollowsThePaletteAndTheAppearance) {
  // The current palette is shared by the whole process, so a copy is kept and put back below. The
  // checks in the loop are EXPECTs, so a failed one still reaches the restoring line.
  const Palette saved = Palette::current();
  for (const Palette& palette : Palette::all()) {
    SCOPED_TRACE(palette.id);
    Palette::setCurrent(palette);
    EXPECT_EQ(kickerColor().word(Appearance::dark), towardWhite(palette.second.dark));
    EXPECT_EQ(kickerColor().word(Appearance::light), Theme::bronzeText().word(Appearance::light));
  }
  Palette::setCurrent(saved);
  // Known words: a pure black second colour reads 0x595959 dark (0.35 × 255 = 89.25).
  EXPECT_EQ(towardWhite(0x000000), 0x595959u);
  // White is the upper limit: 165.75 + 89.25 = 255, so no channel spills into its neighbour.
  EXPECT_EQ(towardWhite(0xFFFFFF), 0xFFFFFFu);
}

TEST_F(MainWindowTest, APaletteChangeRebuildsTheWholeRootView) {
  window.show();
  // A QPointer turns null when its object is destroyed, which lets the test see that the old view
  // and the chip inside it are really gone, not merely hidden.
  QPointer<MainView> before = window.view();
  QPointer<QWidget> chip = &view().header().targetChip();
  const std::string other = Palette::all().at(1).id;
  settings.colorTheme.set(other);
  // Objects given to deleteLater() go only when their deferred-delete event is delivered. No event
  // loop runs in the test, so the events are sent by hand.
  QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(before.isNull());
  EXPECT_TRUE(chip.isNull());
  ASSERT_NE(window.view(), nullptr);
  EXPECT_EQ(window.window()->centralWidget(), window.view());
  EXPECT_EQ(window.window()->width(), 640);
}

// The mean lightness (0–255) of a widget's own pixels.
int meanLightness(QWidget& widget) {
  const QImage image = widget.grab().toImage();
  // Wider than int because a lightness reaches 255 per pixel, and an int would overflow at about
  // 8.4 million light pixels. The divisor below is at least 1, so an empty picture gives 0.
  long long sum = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) sum += image.pixelColor(x, y).lightness();
  }
  return static_cast<int>(sum / std::max(1, image.width() * image.height()));
}

TEST_F(MainWindowTest, StockControlsOfEveryAreaFollowTheWindowsAppearance) {
  // A palette with a dark side, on a desktop whose toolkit palette stays light (the portal alone says dark).
  settings.colorTheme.set("ozean");
  history.add(History::Entry::make("Ein Diktat", History::Kind::dictation, std::nullopt, std::nullopt));
  std::set<std::string> seen;
  // Both looks are put on the same window, dark first, so the light round also proves that nothing
  // dark is left behind.
  for (const Appearance look : {Appearance::dark, Appearance::light}) {
    window.show();
    setWindowAppearance(*window.window(), look);
    for (int area : {1, 2, 3, 4}) {
      SCOPED_TRACE(std::string(look == Appearance::dark ? "dark" : "light") + ", area " + std::to_string(area));
      ASSERT_TRUE(defaults.set("mainTab", platform::json::Value(area)));
      window.show();
      // Removes what the previous area left for deletion; otherwise the searches below could still
      // find its controls.
      QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
      std::vector<QWidget*> stock;
      for (QLineEdit* w : view().findChildren<QLineEdit*>()) stock.push_back(w);
      for (QPushButton* w : view().findChildren<QPushButton*>()) stock.push_back(w);
      for (QComboBox* w : view().findChildren<QComboBox*>()) stock.push_back(w);
      for (QWidget* w : stock) {
        if (!w->isVisibleTo(window.window()) || w->width() < 8) continue;
        SCOPED_TRACE(std::string(w->metaObject()->className()) + " " + w->accessibleName().toStdString() + " " +
                     w->objectName().toStdString());
        // Kept so that the last check can tell that controls were really measured; without it, a
        // loop that skipped everything would pass.
        seen.insert(w->metaObject()->className());
        const int lightness = meanLightness(*w);
        // The range between the two limits belongs to neither look: a mean of 130 fails in dark
        // and in light alike.
        if (look == Appearance::dark) {
          EXPECT_LT(lightness, 110);
        } else {
          EXPECT_GT(lightness, 150);
        }
      }
    }
  }
  // The history's search field was among them (the settings' own controls: SettingsPictures).
  EXPECT_TRUE(seen.contains("QLineEdit"));
}

TEST_F(MainWindowTest, AnUnknownPaletteIdStillOpensTheWindow) {
  settings.colorTheme.set("gibt-es-nicht");
  window.show();
  ASSERT_NE(window.view(), nullptr);
  // An id that no palette carries falls back to the first of the list.
  EXPECT_EQ(Palette::current().id, Palette::all().front().id);
}

TEST_F(MainWindowTest, ElevenTourAnchorsEachOnItsElement) {
  window.show();
  MainHeader& header = view().header();
  std::set<QWidget*> anchors;
  for (int step = 0; step <= 10; ++step) {
    QWidget* anchor = view().tourAnchor(step);
    ASSERT_NE(anchor, nullptr) << step;
    anchors.insert(anchor);
  }
  // Steps 0 to 10 are eleven, and a set drops duplicates, so this size means that no two steps
  // share an element.
  EXPECT_EQ(anchors.size(), 11u);
  EXPECT_EQ(view().tourAnchor(1), &header.areaButton(0));
  EXPECT_EQ(view().tourAnchor(3), &header.enterSwitch());
  EXPECT_EQ(view().tourAnchor(4), &header.targetChip());
  EXPECT_EQ(view().tourAnchor(6), &header.showFieldButton());
  EXPECT_EQ(view().tourAnchor(10), &header.areaButton(4));
}

TEST_F(MainWindowTest, TheKickerTakesTwoLinesWhenOneDoesNotFit) {
  TitleKicker kicker;
  kicker.resize(kicker.sizeHint());
  EXPECT_FALSE(kicker.twoLines());
  // The size hint is the width of one line and the minimum hint that of the two-line form, so
  // resizing to each brings out both layouts.
  kicker.resize(kicker.minimumSizeHint());
  EXPECT_TRUE(kicker.twoLines());
  EXPECT_LT(kicker.minimumSizeHint().width(), kicker.sizeHint().width());
  // In the window's header: whichever the width left over allows.
  window.show();
  TitleKicker& shown = view().header().kicker();
  // The width left over depends on the font and the neighbouring texts, so the rule itself is
  // checked and not a fixed outcome.
  EXPECT_EQ(shown.twoLines(), shown.width() < shown.sizeHint().width());
  EXPECT_GE(shown.width(), shown.minimumSizeHint().width());
}

// The control says what a click does as the field comes up and goes down (by its own hide, its close
// button or this control), and asks for that.
TEST_F(MainWindowTest, TheSmallBarControlShowsOrHidesTheFieldAndSaysWhich) {
  std::vector<std::string> asked;
  const Subscription show = bus.observe(tarnWickShowField, [&asked](const Notification&) { asked.push_back("show"); });
  const Subscription hide = bus.observe(tarnWickHideField, [&asked](const Notification&) { asked.push_back("hide"); });
  window.show();
  QAbstractButton& control = view().header().showFieldButton();
  struct Step {
    std::optional<std::string_view> told;  // what the field says before the click
    const char* label;
    const char* click;
  };
  // No field runs in this test, so posting the "told" notification stands in for its report. With
  // nothing told yet, the control takes the field to be down and offers to show it.
  const Step steps[] = {{std::nullopt, "Kleine Leiste zeigen", "show"},
                        {tarnWickFieldUp, "Kleine Leiste ausblenden", "hide"},
                        {tarnWickFieldDown, "Kleine Leiste zeigen", "show"},
                        {tarnWickFieldUp, "Kleine Leiste ausblenden", "hide"}};
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    if (step.told) bus.post(*step.told);
    // Lets the layout give the button its new width before that is compared with what the changed
    // label needs.
    QApplication::processEvents();
    EXPECT_EQ(control.text(), uiText(step.label));
    EXPECT_GE(control.width(), control.sizeHint().width()) << "the longer label is cut";
    // Emptied just before the click, so the comparison below allows exactly one request and no
    // opposite one beside it.
    asked.clear();
    control.click();
    EXPECT_EQ(asked, std::vector<std::string>{step.click});
  }
}

TEST_F(MainWindowTest, TheSelfTestPrintsItsLinesInOrder) {
  std::vector<int> ran;
  ::testing::internal::CaptureStdout();
  window.windowTest({[&ran] { ran.push_back(0); }, [&ran] { ran.push_back(1); }, [&ran] { ran.push_back(2); }});
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The height depends on the content and is read from the window; the width is fixed, so the
  // expected line can spell out 640.0.
  const QSize size = window.window()->size();
  EXPECT_EQ(out,
            "[windowtest] window created\n[windowtest] step 0\n[windowtest] step 1\n[windowtest] step 2\n"
            "[windowtest] ok, frame (640.0, " +
                std::to_string(size.height()) + ".0)\n");
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2}));
  // The self-test leaves its window far to the left of the screen, where even its right edge is
  // out of sight.
  EXPECT_LT(window.window()->geometry().right(), -19000);
  EXPECT_EQ(MainWindow::sizeText(640, 412.5), "(640.0, 412.5)");
}

}  // namespace
}  // namespace quindle::app
