#include "app/field/data/FieldPlacement.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quindle::app {
namespace {

const Rect kVisible = makeRect(0, 0, 1440, 875);

TEST(FieldPlacement, AnchorOrigins) {
  struct Case {
    const char* anchor;
    Size size;
    Point want;
  };
  const Case cases[] = {
      {"br", {440, 68}, {990, 10}},   {"t", {440, 68}, {500, 797}},          {"l", {440, 68}, {10, 403.5}},
      {"tl", {440, 68}, {10, 797}},   {"tr", {440, 68}, {990, 797}},         {"r", {440, 68}, {990, 403.5}},
      {"bl", {440, 68}, {10, 10}},    {"b", {440, 68}, {500, 10}},           {"", {440, 68}, {500, 403.5}},
      {"x", {230, 34}, {605, 420.5}}, {"lr", {230, 34}, {990 + 210, 420.5}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.anchor);
    EXPECT_EQ(FieldPlacement::origin(c.anchor, c.size, kVisible), c.want);
  }
  // The rectangle's own origin counts: a second screen to the right.
  EXPECT_EQ(FieldPlacement::origin("bl", {440, 68}, makeRect(1440, 100, 1920, 1000)), (Point{1450, 110}));
}

TEST(FieldPlacement, PillDocksOnlyAtTopOrBottom) {
  struct Case {
    const char* anchor;
    const char* want;
  };
  for (const Case& c : {Case{"l", "tl"}, Case{"r", "tr"}, Case{"t", "t"}, Case{"tl", "tl"}, Case{"tr", "tr"},
                        Case{"b", "b"}, Case{"bl", "bl"}, Case{"br", "br"}}) {
    SCOPED_TRACE(c.anchor);
    EXPECT_EQ(FieldPlacement::pillAnchor(c.anchor), c.want);
  }
}

TEST(FieldPlacement, NearestAnchorAndTies) {
  const Size size{440, 68};
  auto at = [&](const char* anchor) { return Rect{FieldPlacement::origin(anchor, size, kVisible), size}; };
  for (const auto anchor : FieldPlacement::anchors) {
    SCOPED_TRACE(std::string(anchor));
    EXPECT_EQ(FieldPlacement::nearestAnchor(at(std::string(anchor).c_str()), kVisible), anchor);
  }
  // Centre exactly between "tl" and "t": the earlier code wins; between "t" and "tr" too.
  const Point tl = at("tl").center();
  const Point t = at("t").center();
  const Point tr = at("tr").center();
  auto centredAt = [&](Point c) { return Rect{{c.x - 220, c.y - 34}, size}; };
  EXPECT_EQ(FieldPlacement::nearestAnchor(centredAt({(tl.x + t.x) / 2, t.y}), kVisible), "tl");
  EXPECT_EQ(FieldPlacement::nearestAnchor(centredAt({(t.x + tr.x) / 2, t.y}), kVisible), "t");
  // The very centre of the screen is as far from "t" as from "b": "t" comes first.
  EXPECT_EQ(FieldPlacement::nearestAnchor(centredAt(kVisible.center()), kVisible), "t");
}

TEST(FieldPlacement, SavedCornerOnlyOnAScreen) {
  const std::vector<FieldScreen> screens = {{makeRect(0, 0, 1440, 900), kVisible},
                                            {makeRect(1440, 0, 1920, 1080), makeRect(1440, 0, 1920, 1080)}};
  EXPECT_EQ(FieldPlacement::savedCornerOrigin({100, 600}, 68, screens), (Point{100, 532}));
  EXPECT_EQ(FieldPlacement::savedCornerOrigin({1500, 1000}, 68, screens), (Point{1500, 932}));
  // The probe point (x + 40, top − 20) decides, not the corner itself.
  EXPECT_EQ(FieldPlacement::savedCornerOrigin({-30, 600}, 68, screens), (Point{-30, 532}));
  EXPECT_EQ(FieldPlacement::savedCornerOrigin({-50, 600}, 68, screens), std::nullopt);
  EXPECT_EQ(FieldPlacement::savedCornerOrigin({100, 10}, 68, screens), std::nullopt);
  EXPECT_EQ(FieldPlacement::savedCornerOrigin({5000, 600}, 68, screens), std::nullopt);
  EXPECT_EQ(FieldPlacement::savedCornerOrigin({100, 600}, 68, {}), std::nullopt);
  EXPECT_EQ(FieldPlacement::topCentre({440, 68}, kVisible), (Point{500, 797}));
}

TEST(FieldGeometry, QtTopLeftConversion) {
  // The field at "br" on a 900-high main screen stands 822 below Qt's top edge.
  const Rect field = makeRect(990, 10, 440, 68);
  EXPECT_EQ(flipRect(field, 900), makeRect(990, 822, 440, 68));
  EXPECT_EQ(flipRect(flipRect(field, 900), 900), field);
  // A point in field coordinates (the band's Enter switch) in the widget's own coordinates.
  EXPECT_EQ(flipPoint({220, 29}, 112), (Point{220, 83}));
  EXPECT_EQ(flipPoint(flipPoint({220, 29}, 112), 112), (Point{220, 29}));
  // A screen above the main one has negative Qt y.
  EXPECT_EQ(flipRect(makeRect(0, 900, 1920, 1080), 900).origin.y, -1080);
}

}  // namespace
}  // namespace quindle::app
