// Feeds arbitrary bytes, as an X server delivers property replies, to what the desktop code makes of
// them: the input is a run of replies (a 32-byte reply head, then the units its length gives), taken four
// at a time as one window's _NET_WM_PID, _NET_WM_WINDOW_TYPE, _NET_WM_STATE and WM_CLASS, as the batched
// read takes them; each reply's value is also read as a client list, an icon, a title and a class. Nothing
// may read past a reply, crash or hang; a pid is above 0, and every text that comes out is valid UTF-8.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>
#include <vector>

#include "platform/desktop/x11/Ewmh.h"
#include "platform/desktop/x11/PropertyBatch.h"
#include "platform/desktop/x11/WindowFacts.h"
#include "platform/desktop/x11/WindowIcon.h"
#include "platform/foundation/text/Utf8.h"

namespace {

using namespace quindle::platform::desktop::x11;
namespace utf8 = quindle::platform::utf8;

constexpr std::size_t kHead = 32;

// The replies in the input, one after the other; a reply whose head gives more units than follow ends it.
std::vector<std::span<const std::uint8_t>> replies(std::span<const std::uint8_t> in) {
  std::vector<std::span<const std::uint8_t>> out;
  while (in.size() >= kHead) {
    std::uint32_t length = 0;
    std::memcpy(&length, in.data() + 4, 4);
    const std::size_t total = kHead + std::min<std::size_t>(length, (in.size() - kHead) / 4) * 4;
    // The reply as the server sent it, its head's length unchanged: a lying length makes an empty reply.
    out.push_back(in.first(std::min(in.size(), kHead + std::size_t{length} * 4)));
    in = in.subspan(total);
  }
  return out;
}

void checkClass(const WindowClass& c) {
  if (!utf8::isValid(c.instance) || !utf8::isValid(c.className)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto list = replies(std::span(data, size));
  std::vector<PropertyReply> taken;
  for (const auto& wire : list) taken.push_back(PropertyReply::fromWire(wire));
  const FactAtoms atoms{.normalType = 301, .skipTaskbar = 302};
  for (std::size_t i = 0; i + 4 <= taken.size(); i += 4) {
    const WindowFacts f = factsFromReplies(0x1200001 + i, taken[i], taken[i + 1], taken[i + 2], taken[i + 3], atoms);
    if (f.pid && *f.pid <= 0) std::abort();
    if (f.windowClass) checkClass(*f.windowClass);
  }
  for (const PropertyReply& reply : taken) {
    for (const std::uint32_t item : reply.items()) {
      if (const auto pid = pidFromCardinal(item); pid && *pid <= 0) std::abort();
    }
    (void)pickIcon(reply.items(), 36);
    const auto bytes = reply.bytes();
    const std::string_view raw(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!utf8::isValid(titleFromBytes(raw, true)) || !utf8::isValid(titleFromBytes(raw, false))) std::abort();
    checkClass(windowClassFromBytes(raw));
    (void)reply.bytesAfter();
  }
  return 0;
}
