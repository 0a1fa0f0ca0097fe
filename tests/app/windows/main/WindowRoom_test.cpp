/*
 * Checks the height limit and the top edge computed for a window from plain numbers, without
 * creating one. In both tests a table of rooms is run through one function, and the trace names
 * the row that failed. A frame is as high as its content plus the decoration, and it has to fit
 * between the free area's top and bottom, 24 and 768 in most rows.
 */
#include "app/windows/main/WindowRoom.h"

#include <gtest/gtest.h>

namespace quindle::app {
namespace {

// A 1366×768 screen with a 24-pixel panel on top; a frame and menu bar adding 60 pixels.
constexpr WindowRoom kLaptop{.freeTop = 24, .freeHeight = 744, .frameTop = 100, .decoration = 60, .placed = true};

TEST(WindowRoom, TheContentFitsBelowTheTopEdgeOrTakesTheWholeFreeHeight) {
  struct Case {
    const char* name;
    WindowRoom room;
    int limit;
  };
  // At top edge 600 only 768 - 600 - 60 = 108 pixels remain, less than the least height, so the
  // limit is 684 as if the window could move up. With 40 free pixels, 40 - 60 is negative and the
  // limit stops at 1.
  const Case cases[] = {
      {"placed at 100: what is left below it", kLaptop, 768 - 100 - 60},
      {"not shown yet: the whole free height", {.freeTop = 24, .freeHeight = 744, .decoration = 60}, 744 - 60},
      {"top edge at the free area's top",
       {.freeTop = 24, .freeHeight = 744, .frameTop = 24, .decoration = 60, .placed = true},
       744 - 60},
      {"dragged above the free area: no more than the free height",
       {.freeTop = 24, .freeHeight = 744, .frameTop = -50, .decoration = 60, .placed = true},
       744 - 60},
      {"too little below the top edge: the whole height, the window moving up",
       {.freeTop = 24, .freeHeight = 744, .frameTop = 600, .decoration = 60, .placed = true},
       744 - 60},
      {"a screen lower than the least: whatever there is",
       {.freeTop = 0, .freeHeight = 300, .frameTop = 0, .decoration = 60, .placed = true},
       240},
      {"no room at all: one pixel", {.freeTop = 0, .freeHeight = 40, .decoration = 60, .placed = true}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 360 is the least content height: with less than that below the top edge, the edge no longer
    // bounds the content.
    EXPECT_EQ(contentHeightLimit(c.room, 360), c.limit);
  }
}

TEST(WindowRoom, TheTopEdgeStaysWhileTheFrameFitsBelowIt) {
  struct Case {
    const char* name;
    WindowRoom room;
    int content;
    int top;
  };
  // Content of 608 is the exact fit, 100 + 608 + 60 = 768; 650 lifts the top to 58.
  const Case cases[] = {
      {"a lower area: the top stays", kLaptop, 300, 100},
      {"a higher area that still fits: the top stays", kLaptop, 608, 100},
      {"one that does not: up until its bottom meets the free area's", kLaptop, 650, 768 - 650 - 60},
      {"taller than the free area: at its top, never above", kLaptop, 900, 24},
      {"its title bar under the panel: brought down into the free area",
       {.freeTop = 24, .freeHeight = 744, .frameTop = 6, .decoration = 60, .placed = true},
       300,
       24},
      {"not shown yet: centred in the free area",
       {.freeTop = 24, .freeHeight = 744, .decoration = 60},
       484,
       24 + (744 - 544) / 2},
      {"not shown yet and too high: at the free area's top",
       {.freeTop = 24, .freeHeight = 744, .decoration = 60},
       800,
       24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frameTopFor(c.room, c.content), c.top);
  }
}

}  // namespace
}  // namespace quindle::app
