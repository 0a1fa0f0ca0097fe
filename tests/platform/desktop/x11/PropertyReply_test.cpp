#include "platform/desktop/x11/PropertyBatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/desktop/x11/WindowFacts.h"

namespace quindle::platform::desktop::x11 {
namespace {

// A property reply as the connection delivers it: the 32-byte head, then the value padded to 4-byte
// units. `valueLength` is the head's count of items, which the server may state wrongly.
std::vector<std::uint8_t> wire(int format, std::uint32_t type, const std::string& value, std::uint32_t valueLength) {
  std::vector<std::uint8_t> out(32, 0);
  const std::uint32_t units = static_cast<std::uint32_t>((value.size() + 3) / 4);
  out[0] = 1;
  out[1] = static_cast<std::uint8_t>(format);
  std::memcpy(out.data() + 4, &units, 4);
  std::memcpy(out.data() + 8, &type, 4);
  std::memcpy(out.data() + 16, &valueLength, 4);
  out.insert(out.end(), value.begin(), value.end());
  out.resize(32 + units * 4, 0);
  return out;
}

TEST(PropertyReply, TheValueEndsWithTheBytesTheReplyHolds) {
  struct Case {
    const char* name;
    int format;
    std::string value;
    std::uint32_t valueLength;
    std::size_t bytes;  // of format 8
    std::size_t items;  // of format 32
  } cases[] = {
      {"a class as stated", 8, std::string("xterm\0XTerm\0", 12), 12, 12, 0},
      {"a value length beyond the reply", 8, "Titel", 4096, 8, 0},
      {"items beyond the reply", 32, std::string(8, '\1'), 1u << 30, 0, 2},
      {"a value length that overflows a 32-bit product", 32, std::string(4, '\1'), 0xFFFFFFFFu, 0, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto bytes = wire(c.format, 31, c.value, c.valueLength);
    const PropertyReply reply = PropertyReply::fromWire(bytes);
    ASSERT_FALSE(reply.empty());
    EXPECT_EQ(reply.bytes().size(), c.bytes);
    EXPECT_EQ(reply.items().size(), c.items);
  }
}

TEST(PropertyReply, NoReplyFromBytesThatHoldNone) {
  auto bytes = wire(8, 31, "abcdefgh", 8);
  EXPECT_TRUE(PropertyReply::fromWire(std::span(bytes).first(31)).empty()) << "a head cut short";
  EXPECT_TRUE(PropertyReply::fromWire(std::span(bytes).first(36)).empty()) << "fewer units than the head gives";
  EXPECT_TRUE(PropertyReply::fromWire(wire(8, 0, "abcd", 4)).empty()) << "no type: no such property";
  EXPECT_TRUE(PropertyReply::fromWire(bytes, 6).empty()) << "another type than asked for";
  EXPECT_FALSE(PropertyReply::fromWire(bytes, 31).empty());
}

TEST(PropertyReply, WindowFactsFromReplies) {
  const FactAtoms atoms{.normalType = 301, .skipTaskbar = 302};
  auto cardinals = [](std::vector<std::uint32_t> v) {
    return std::string(reinterpret_cast<const char*>(v.data()), v.size() * 4);
  };
  const auto pid = PropertyReply::fromWire(wire(32, 6, cardinals({4242}), 1));
  const auto type = PropertyReply::fromWire(wire(32, 4, cardinals({301}), 1));
  const auto states = PropertyReply::fromWire(wire(32, 4, cardinals({55, 302}), 2));
  const auto cls = PropertyReply::fromWire(wire(8, 31, std::string("xterm\0XTerm\0", 12), 12));
  const WindowFacts f = factsFromReplies(7, pid, type, states, cls, atoms);
  EXPECT_EQ(f.pid, 4242);
  EXPECT_TRUE(f.normal);
  EXPECT_TRUE(f.skipsTaskbar);
  EXPECT_EQ(f.windowClass, (WindowClass{"xterm", "XTerm"}));

  const auto dialog = PropertyReply::fromWire(wire(32, 4, cardinals({999}), 1));
  const WindowFacts g = factsFromReplies(8, PropertyReply{}, dialog, PropertyReply{}, PropertyReply{}, atoms);
  EXPECT_FALSE(g.pid);
  EXPECT_FALSE(g.normal);
  EXPECT_FALSE(g.skipsTaskbar);
  EXPECT_FALSE(g.windowClass);
}

}  // namespace
}  // namespace quindle::platform::desktop::x11
