// The hold key chosen in the general settings takes effect at once, with real keys on the test desktop:
// after a click on the "rechte Alt" segment, holding Right Alt records and holding Right Ctrl no longer
// does, without making the key observer again.
#include <gtest/gtest.h>
#include <QMouseEvent>

#include "app/base/VirtualScheduler.h"
#include "app/keys/PushToTalk.h"
#include "app/windows/settings/GeneralTab.h"
#include "app/windows/settings/SettingsForm.h"
#include "tests/app/RealTimeLoop.h"
#include "tests/app/windows/settings/SettingsFixture.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
using testsupport::runLoop;
using testsupport::runOn;
using testsupport::TestDesktop;

// X key codes; xdotool, given a modifier's name, would press a key of its own choice.
const std::string rightCtrl = "105", rightAlt = "108";

void hold(const TestDesktop& desktop, VirtualScheduler& loop, const std::string& key) {
  ASSERT_EQ(runOn(desktop, {"xdotool", "keydown", key}).status, 0);
  runLoop(loop, 400ms);
  ASSERT_EQ(runOn(desktop, {"xdotool", "keyup", key}).status, 0);
  runLoop(loop, 300ms);
}

void clickSegment(SegmentedPicker& picker, std::size_t index) {
  const QPointF at = picker.segmentRect(index).center();
  QMouseEvent press(QEvent::MouseButtonPress, at, picker.mapToGlobal(at), Qt::LeftButton, Qt::LeftButton,
                    Qt::NoModifier);
  QMouseEvent release(QEvent::MouseButtonRelease, at, picker.mapToGlobal(at), Qt::LeftButton, Qt::NoButton,
                      Qt::NoModifier);
  QApplication::sendEvent(&picker, &press);
  QApplication::sendEvent(&picker, &release);
}

TEST(HoldKeyChoice, RightAltRecordsOnceChosenAndRightCtrlNoLonger) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  testing_settings::SettingsHarness h;
  VirtualScheduler loop;
  std::vector<std::string> calls;
  PushToTalk keys(loop, *h.settings, desktop.display, [](std::string_view) {});
  PushToTalk::shared = &keys;
  keys.onHoldStart = [&calls] { calls.push_back("start"); };
  keys.onHoldEnd = [&calls] { calls.push_back("end"); };
  keys.onHoldAborted = [&calls] { calls.push_back("abort"); };
  keys.install();
  ASSERT_TRUE(keys.tapInstalled());

  hold(desktop, loop, rightCtrl);
  EXPECT_EQ(calls, (std::vector<std::string>{"start", "end"})) << "Right Ctrl holds by default";
  calls.clear();

  SettingsServices services = h.services();
  GeneralTab tab(services, true);
  tab.resize(540, 900);
  tab.show();
  SegmentedPicker& holdKey = *tab.controls().holdKey;
  ASSERT_EQ(holdKey.options()[1].value, "rightOption");
  clickSegment(holdKey, 1);
  EXPECT_EQ(h.stored("holdKey"), platform::json::Value("rightOption"));

  hold(desktop, loop, rightAlt);
  EXPECT_EQ(calls, (std::vector<std::string>{"start", "end"}));
  calls.clear();
  hold(desktop, loop, rightCtrl);
  EXPECT_TRUE(calls.empty());
  PushToTalk::shared = nullptr;
}

}  // namespace
}  // namespace quindle::app
