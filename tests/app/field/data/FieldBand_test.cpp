/*
 * Tests which shape a layout name gives the field, and how a band answers when some of its
 * closures are missing. The inputs are plain values and closures, so no widget is needed. The demo
 * bands serve as a base on which single closures are set one after another, which tells a closure
 * that is absent from one that is there but returns nothing.
 */
#include "app/field/data/FieldBand.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "app/field/data/FieldSize.h"

namespace quindle::app {
namespace {

TEST(FieldMode, MinimisedWinsThenExactLayoutNames) {
  struct Case {
    bool minimized;
    const char* layout;
    FieldMode want;
  };
  const Case cases[] = {
      {false, "wide", FieldMode::wide},   {false, "square", FieldMode::square}, {false, "tall", FieldMode::tall},
      {false, "Square", FieldMode::wide}, {false, "", FieldMode::wide},         {false, "round", FieldMode::wide},
      {true, "square", FieldMode::pill},  {true, "tall", FieldMode::pill},      {true, "wide", FieldMode::pill},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.layout) + (c.minimized ? " minimised" : ""));
    EXPECT_EQ(fieldModeFor(c.minimized, c.layout), c.want);
  }
}

TEST(FieldBand, AbsentClosuresGiveDefaults) {
  FieldBand band = FieldBand::demo();
  EXPECT_FALSE(band.hasSecondRow());
  EXPECT_FALSE(band.isAway());
  EXPECT_FALSE(band.keys());
  EXPECT_FALSE(band.isPaused());
  EXPECT_TRUE(band.queueItems().empty());
  EXPECT_EQ(band.number(), std::nullopt);
  EXPECT_EQ(band.targetText(), std::nullopt);
}

TEST(FieldBand, PresentButGivingNothingIsNotAbsent) {
  int targetCalls = 0;
  FieldBand band = FieldBand::demo();
  band.awayFrom = [] { return std::optional<std::string>(); };
  EXPECT_FALSE(band.isAway());
  EXPECT_FALSE(band.hasSecondRow());  // an away closure that gives nothing is no second row
  band.targetLabel = [&] {
    ++targetCalls;
    return std::optional<std::string>();
  };
  EXPECT_TRUE(band.hasSecondRow());  // a target closure counts by being there
  EXPECT_EQ(FieldSizeFacts::of(&band).secondRow, true);
  // The closure has not run once, so both answers above rest on its presence alone.
  EXPECT_EQ(targetCalls, 0);
}

TEST(FieldBand, DemoBandsDoNotChange) {
  FieldBand on = FieldBand::demo();
  FieldBand off = FieldBand::demoOff();
  EXPECT_TRUE(on.insertOn());
  EXPECT_FALSE(off.insertOn());
  // The setters accept the call and keep nothing, so insertOn still answers false after being set
  // to true.
  off.setInsert(true);
  off.setEnter(true);
  off.onCancel();
  EXPECT_FALSE(off.insertOn());
}

}  // namespace
}  // namespace quindle::app
