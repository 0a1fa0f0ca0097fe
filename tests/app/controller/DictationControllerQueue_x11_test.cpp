// The dictation queue with the real desktop behind the controller: two dictations to one place, the
// first converted while the second is recorded, reach the fixture's text area as one paste.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

#include "tests/app/ControllerOnDesktop.h"

namespace quindle::app {
namespace {

using Phase = AppStatePhase;

TEST_F(PasteOnDesktop, TwoDictationsToTheTextAreaArriveAsOnePasteJoinedByABlankLine) {
  QUINDLE_TEST_DESKTOP_OR_SKIP(desktop);
  auto app = focusedFixture(desktop, "area");
  ASSERT_TRUE(app);
  ASSERT_TRUE(launchOnDesktop(desktop));

  // Dictation 1 is recorded and converts; dictation 2 is recorded meanwhile, for the same place.
  delegate->hotKeyPressed();
  ASSERT_EQ(model->phase().kind, Phase::Kind::recording);
  model->setPhase(Phase::transcribing());
  delegate->hotKeyPressed();
  ASSERT_EQ(model->phase().kind, Phase::Kind::recording);
  ASSERT_EQ(f().queuedTargets.size(), 1u);

  // Dictation 1's text comes back while 2 records: held for the paste of 2.
  model->queued = 0;
  clipboard.setText("Erster Satz.");
  model->onQueuedResult("Erster Satz.", platform::uuid::Uuid::random());
  ASSERT_TRUE(f().carry.has_value());
  runFor(std::chrono::milliseconds(400));
  EXPECT_FALSE(app->text("area").has_value()) << "the held text went in on its own";

  model->setPhase(Phase::transcribing());
  f().countdownEnd.reset();
  clipboard.setText("Zweiter Satz.");
  model->setPhase(Phase::result("Zweiter Satz."));
  // The fixture reports newlines as \n.
  const std::string joined = "Erster Satz.\\n\\nZweiter Satz.";
  ASSERT_TRUE(runUntil([&] { return app->text("area") == joined; })) << app->text("area").value_or("(nothing)");
  EXPECT_EQ(lastStatus(), "eingefügt");
  runFor(std::chrono::milliseconds(600));
  // One paste: the area never held the first text alone.
  const auto lines = app->lines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "changed area Erster Satz."), 0) << ::testing::PrintToString(lines);
  EXPECT_EQ(app->text("area"), joined);
  EXPECT_EQ(std::count(logs.begin(), logs.end(), "held text joined in front of this dictation, one prompt"), 1);
}

}  // namespace
}  // namespace quindle::app
