/*
 * Pins down how the HUD's mode follows from the minimised flag and the layout name, and how a band
 * answers when its closures are unset, set but giving nothing, or supplied by the demo factories.
 */
#include "app/hud/field/HUDBand.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/hud/field/HUDSize.h"

namespace quindle::app {
namespace {

TEST(HUDMode, MinimisedWinsThenExactLayoutNames) {
  struct Case {
    bool minimized;
    const char* layout;
    HUDMode want;
  };
  // Layout names match exactly, so "Square" with a capital falls back to wide just as an empty or
  // unknown name does. The minimised flag overrides even a valid name.
  const Case cases[] = {
      {false, "wide", HUDMode::wide},   {false, "square", HUDMode::square}, {false, "tall", HUDMode::tall},
      {false, "Square", HUDMode::wide}, {false, "", HUDMode::wide},         {false, "round", HUDMode::wide},
      {true, "square", HUDMode::pill},  {true, "tall", HUDMode::pill},      {true, "wide", HUDMode::pill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + (c.minimized ? " minimised" : ""));
    EXPECT_EQ(hudModeFor(c.minimized, c.layout), c.want);
  }
}

TEST(HUDBand, AbsentClosuresGiveDefaults) {
  HUDBand band = HUDBand::demo();
  EXPECT_FALSE(band.hasSecondRow());
  EXPECT_FALSE(band.isAway());
  EXPECT_FALSE(band.keys());
  EXPECT_FALSE(band.isPaused());
  EXPECT_TRUE(band.queueItems().empty());
  EXPECT_EQ(band.number(), std::nullopt);
  EXPECT_EQ(band.targetText(), std::nullopt);
}

TEST(HUDBand, PresentButGivingNothingIsNotAbsent) {
  int targetCalls = 0;
  HUDBand band = HUDBand::demo();
  band.awayFrom = [] { return std::optional<std::string>(); };
  EXPECT_FALSE(band.isAway());
  EXPECT_FALSE(band.hasSecondRow());  // an away closure that gives nothing is no second row
  band.targetLabel = [&] {
    ++targetCalls;
    return std::optional<std::string>();
  };
  EXPECT_TRUE(band.hasSecondRow());  // a target closure counts by being there
  EXPECT_EQ(HUDSizeFacts::of(&band).secondRow, true);
  // Neither hasSecondRow() nor HUDSizeFacts::of() may run the target closure to learn of the row;
  // its presence alone decides.
  EXPECT_EQ(targetCalls, 0);
}

TEST(HUDBand, DemoBandsDoNotChange) {
  HUDBand on = HUDBand::demo();
  HUDBand off = HUDBand::demoOff();
  EXPECT_TRUE(on.insertOn());
  EXPECT_FALSE(off.insertOn());
  // The setters and onCancel must be callable on a demo band yet leave it as it was.
  off.setInsert(true);
  off.setEnter(true);
  off.onCancel();
  EXPECT_FALSE(off.insertOn());
}

}  // namespace
}  // namespace quindle::app
