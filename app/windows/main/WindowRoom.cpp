#include "app/windows/main/WindowRoom.h"

#include <algorithm>

namespace quindle::app {

int contentHeightLimit(const WindowRoom& room, int least) {
  const int whole = std::max(1, room.freeHeight - room.decoration);
  if (!room.placed) return whole;
  const int below = room.freeTop + room.freeHeight - std::max(room.frameTop, room.freeTop) - room.decoration;
  // Little room left under the top edge: a sliver of an area is no use, so the window moves up instead.
  return below >= std::min(least, whole) ? std::min(below, whole) : whole;
}

int frameTopFor(const WindowRoom& room, int contentHeight) {
  const int freeBottom = room.freeTop + room.freeHeight;
  const int frameHeight = contentHeight + room.decoration;
  if (!room.placed) return room.freeTop + std::max(0, (room.freeHeight - frameHeight) / 2);
  // A title bar under a panel cannot be grabbed: the window comes down into the free area.
  const int top = std::max(room.frameTop, room.freeTop);
  if (top + frameHeight <= freeBottom) return top;
  return std::max(room.freeTop, freeBottom - frameHeight);
}

}  // namespace quindle::app
