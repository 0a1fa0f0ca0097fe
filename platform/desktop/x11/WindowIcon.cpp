/*
 * Reads icon pictures and the taskbar hint from window properties. windowIcons() works in two
 * passes: it first asks for the length of each window's icon property, then fetches the data in
 * batches sized from those lengths, handing each reply to pickIcon(), which walks the picture list
 * and copies out the best one. windowIcon() is the same path with a single window. A window whose
 * property is missing or unusable keeps an empty slot, so results stay aligned with the input.
 */
#include "platform/desktop/x11/WindowIcon.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <algorithm>
#include <utility>

#include "platform/desktop/x11/PropertyBatch.h"
#include "platform/desktop/x11/XErrors.h"
#include "platform/desktop/x11/XHandles.h"

namespace quindle::platform::desktop::x11 {
namespace {

// Format-32 property items as Xlib hands them over: one long each, whatever the size of a long.
std::vector<std::uint32_t> readCardinals(const X11Connection& c, WindowId window, const char* name, Atom type,
                                         long maxItems) {
  std::vector<std::uint32_t> out;
  if (!c.alive() || window == 0) return out;
  Display* d = c.display();
  ErrorTrap trap(d);
  Atom actual = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* raw = nullptr;
  const int status =
      XGetWindowProperty(d, window, c.atom(name), 0, maxItems, False, type, &actual, &format, &count, &after, &raw);
  XPtr<unsigned char> data(raw);
  if (!trap.collect().empty() || status != Success || data == nullptr || actual != type || format != 32) return out;
  const auto* items = reinterpret_cast<const unsigned long*>(data.get());
  out.reserve(count);
  // Where a long has 64 bits, two items take 16 bytes in Xlib's buffer, so each is narrowed on its
  // own; a block copy would mix padding into the values.
  for (unsigned long i = 0; i < count; ++i) out.push_back(static_cast<std::uint32_t>(items[i]));
  return out;
}

}  // namespace

std::optional<IconImage> pickIcon(std::span<const std::uint32_t> items, int side) {
  std::optional<std::size_t> best;
  int bestWidth = 0;
  int bestHeight = 0;
  std::size_t at = 0;
  // `at` never passes the end, because a picture is stepped over only after its pixels are known
  // to fit; the unsigned subtraction therefore cannot wrap.
  while (items.size() - at >= 2) {
    const std::uint32_t w = items[at];
    const std::uint32_t h = items[at + 1];
    // Bounding both sides before multiplying keeps the product at 1024 × 1024 or less. Nothing
    // after a bad header can be located, so the walk stops here.
    if (w == 0 || h == 0 || w > kMaxIconSide || h > kMaxIconSide) break;
    const std::size_t pixels = static_cast<std::size_t>(w) * h;
    if (items.size() - at - 2 < pixels) break;
    const int width = static_cast<int>(w);
    const int height = static_cast<int>(h);
    // A picture is judged by its shorter side. With side 32 and squares of 16, 48, 32 and 64 in
    // that order, 16 is taken as the first, 48 replaces it for being large enough, 32 replaces 48
    // for being smaller yet sufficient, and 64 is passed over.
    const int shorter = std::min(width, height);
    const int bestShorter = std::min(bestWidth, bestHeight);
    // The smallest picture that is large enough, else the largest of the small ones.
    const bool better = !best || (shorter >= side ? (bestShorter < side || shorter < bestShorter)
                                                  : (bestShorter < side && shorter > bestShorter));
    if (better) {
      best = at;
      bestWidth = width;
      bestHeight = height;
    }
    at += 2 + pixels;
  }
  if (!best) return std::nullopt;
  IconImage image;
  image.width = bestWidth;
  image.height = bestHeight;
  const auto first = items.begin() + static_cast<std::ptrdiff_t>(*best + 2);
  image.argb.assign(first, first + static_cast<std::ptrdiff_t>(bestWidth) * bestHeight);
  return image;
}

std::optional<IconImage> windowIcon(const X11Connection& connection, WindowId window, int side) {
  // The result has one element per window, so front() exists even when the window has no icon.
  return std::move(windowIcons(connection, std::span(&window, 1), side).front());
}

std::vector<std::optional<IconImage>> windowIcons(const X11Connection& connection, std::span<const WindowId> windows,
                                                  int side) {
  std::vector<std::optional<IconImage>> out(windows.size());
  if (windows.empty()) return out;
  const unsigned long atom = connection.atom("_NET_WM_ICON");
  // The replies of a batch arrive together, so a batch asks for no more than this much pixel data; the
  // lengths are asked for first. Any client may put 4 MiB on each of many windows.
  constexpr std::size_t kBatchBytes = std::size_t{16} << 20;
  std::vector<std::size_t> lengths(windows.size(), 0);
  {
    PropertyBatch batch(connection);
    std::vector<PropertyBatch::Ticket> tickets;
    tickets.reserve(windows.size());
    // Asking for zero items returns no pixels, but the reply's count of remaining bytes then
    // covers the whole property.
    for (const WindowId w : windows) tickets.push_back(batch.request(w, atom, XA_CARDINAL, 0));
    for (std::size_t i = 0; i < windows.size(); ++i) {
      const PropertyReply length = batch.take(tickets[i]);
      if (length.format() == 32)
        lengths[i] = std::min(length.bytesAfter(), static_cast<std::size_t>(kMaxIconItems) * 4);
    }
  }
  std::size_t next = 0;
  while (next < windows.size()) {
    PropertyBatch batch(connection);
    std::vector<std::pair<std::size_t, PropertyBatch::Ticket>> tickets;
    std::size_t bytes = 0;
    // The first icon of a batch is accepted whatever its length, so each round makes progress. A
    // capped length is 4,194,312 bytes; three fit in the 16,777,216 allowed, while a fourth would
    // reach 16,777,248 and waits for the next batch.
    for (; next < windows.size() && (tickets.empty() || bytes + lengths[next] <= kBatchBytes); ++next) {
      if (lengths[next] == 0) continue;
      bytes += lengths[next];
      tickets.emplace_back(next,
                           batch.request(windows[next], atom, XA_CARDINAL, static_cast<std::uint32_t>(kMaxIconItems)));
    }
    // The temporary reply lives until pickIcon() returns, and the pixels are copied by then, so
    // the span into it does not outlive its data.
    for (const auto& [i, ticket] : tickets) out[i] = pickIcon(batch.take(ticket).items(), side);
  }
  return out;
}

bool skipsTaskbar(const X11Connection& connection, WindowId window) {
  const auto states = readCardinals(connection, window, "_NET_WM_STATE", XA_ATOM, 64);
  const auto skip = static_cast<std::uint32_t>(connection.atom("_NET_WM_STATE_SKIP_TASKBAR"));
  for (const auto state : states) {
    if (state == skip) return true;
  }
  return false;
}

}  // namespace quindle::platform::desktop::x11
