// How high the main window's content may be on its screen, and where its top edge goes, worked out from
// plain numbers (screen pixels, y growing downwards) so that the rule is tested without a display.
// The window keeps its top edge where the user put it and fits below it, its area scrolling inside; only
// when less than `least` pixels remain below that edge does it take the screen's whole free height and
// move up as far as that needs.
#pragma once

namespace quindle::app {

struct WindowRoom {
  int freeTop = 0;      // the screen's free area (without panels): its top row
  int freeHeight = 0;   // and its height
  int frameTop = 0;     // the top of the window's frame (title bar included)
  int decoration = 0;   // what the frame and the window add above and below the content (title bar, menu)
  bool placed = false;  // false before the window is first shown: it is then centred, with the whole height
};

// The most the content may take; at least 1.
[[nodiscard]] int contentHeightLimit(const WindowRoom& room, int least);
// Where the frame's top goes for content `contentHeight` high: where it is while the frame fits below it,
// else as far up as the frame needs; never above the free area (a title bar under a panel is brought down).
[[nodiscard]] int frameTopFor(const WindowRoom& room, int contentHeight);

}  // namespace quindle::app
