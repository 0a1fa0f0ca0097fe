#include "platform/desktop/x11/WindowIcon.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace quindle::platform::desktop::x11 {
namespace {

// A _NET_WM_ICON list of square pictures, each filled with its side as the pixel value.
std::vector<std::uint32_t> icons(std::initializer_list<std::uint32_t> sides) {
  std::vector<std::uint32_t> items;
  for (const auto side : sides) {
    items.push_back(side);
    items.push_back(side);
    items.insert(items.end(), static_cast<std::size_t>(side) * side, side);
  }
  return items;
}

TEST(WindowIcon, PicksTheSmallestLargeEnoughElseTheLargest) {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> items;
    int side;
    int want;  // the side of the picture picked; 0: none
  };
  const Case cases[] = {
      {"exact size", icons({16, 36, 64}), 36, 36},
      {"next larger", icons({16, 48, 128, 32}), 36, 48},
      {"only smaller ones", icons({16, 24}), 36, 24},
      {"one picture", icons({8}), 36, 8},
      {"empty", {}, 36, 0},
      {"a lone width", {16}, 36, 0},
      {"zero size", {0, 0, 1}, 36, 0},
      {"too large a side", {4096, 1, 0}, 36, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto image = pickIcon(c.items, c.side);
    if (c.want == 0) {
      EXPECT_FALSE(image.has_value());
      continue;
    }
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, c.want);
    EXPECT_EQ(image->height, c.want);
    ASSERT_EQ(image->argb.size(), static_cast<std::size_t>(c.want * c.want));
    EXPECT_EQ(image->argb.front(), static_cast<std::uint32_t>(c.want));
    EXPECT_EQ(image->argb.back(), static_cast<std::uint32_t>(c.want));
  }
}

TEST(WindowIcon, MalformedTailKeepsTheGoodPicturesBeforeIt) {
  // A picture claiming more pixels than follow, a huge size, and a size that would overflow 32 bits.
  for (const std::vector<std::uint32_t>& tail :
       {std::vector<std::uint32_t>{100, 100, 1, 2, 3}, std::vector<std::uint32_t>{0xFFFFFFFF, 0xFFFFFFFF, 1},
        std::vector<std::uint32_t>{65536, 65536}}) {
    auto items = icons({24});
    items.insert(items.end(), tail.begin(), tail.end());
    const auto image = pickIcon(items, 36);
    ASSERT_TRUE(image.has_value());
    EXPECT_EQ(image->width, 24);
  }
  // A 4 MiB list of one 1024 × 1024 picture is read whole.
  const auto big = icons({1024});
  const auto image = pickIcon(big, 36);
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(image->width, 1024);
}

}  // namespace
}  // namespace quindle::platform::desktop::x11
