// Reading hyprctl's clients and active window: odd fields and replies that are no windows.
#include "platform/desktop/wayland/HyprlandClients.h"

#include <gtest/gtest.h>

namespace quindle::platform::desktop::wayland {
namespace {

TEST(HyprlandClients, AClientNeedsAnAddressAndAProcessAndOddFieldsReadAsAbsent) {
  const auto clients = hyprlandClients(R"([
    {"address": "0x55d5c2a0b3f0", "class": "foot", "title": "t", "pid": 7, "focusHistoryID": 0, "mapped": false},
    {"address": "0x0", "pid": 7},
    {"address": "55d5c2a0b3f0", "pid": 7},
    {"address": "0xzz", "pid": 7},
    {"address": "0x1", "pid": -1},
    {"address": "0x2", "pid": 8, "class": 5, "title": null, "xwayland": "yes", "focusHistoryID": "0"},
    7
  ])");
  ASSERT_TRUE(clients);
  ASSERT_EQ(clients->size(), 2u);
  EXPECT_EQ((*clients)[0].address, 0x55d5c2a0b3f0u);
  EXPECT_TRUE((*clients)[0].hidden) << "an unmapped window";
  EXPECT_EQ((*clients)[0].focusHistoryId, 0);
  EXPECT_EQ((*clients)[1], (HyprlandClient{0x2, "", "", 8, false, false, false, -1}));
  for (const char* reply : {"", "unknown request", "{}", "[", "ok"}) {
    SCOPED_TRACE(reply);
    EXPECT_EQ(hyprlandClients(reply), std::nullopt);
  }
  EXPECT_EQ(hyprlandActiveWindow("{}"), std::nullopt) << "no window active";
  EXPECT_EQ(hyprlandActiveWindow("Invalid"), std::nullopt);
  EXPECT_EQ(hyprlandAddress(0x55d5c2a0b3f0u), "address:0x55d5c2a0b3f0");
}

}  // namespace
}  // namespace quindle::platform::desktop::wayland
