/*
 * Builds bands with chosen parts switched on, reduces each to size facts and compares the panel
 * size those facts give with a table of expected sizes. The wide shape also has the height of its
 * main row checked against the same facts.
 */
#include "app/field/data/FieldSize.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quindle::app {
namespace {

// The outer optional of away says whether awayFrom is replaced at all, the inner one what it
// returns. So std::nullopt keeps the demo band's callback, while an empty string optional installs
// one that answers nothing. The lambdas capture by value because the band outlives this call.
FieldBand bandWith(bool target, std::optional<std::optional<std::string>> away, int queued) {
  FieldBand band = FieldBand::demo();
  if (target) band.targetLabel = [] { return std::optional<std::string>("Claude · Notizen"); };
  if (away) band.awayFrom = [a = *away] { return a; };
  if (queued > 0) {
    band.queue = [queued] {
      std::vector<FieldQueueItem> items;
      for (int i = 1; i <= queued; ++i) items.push_back({i, "wartet", std::nullopt, [] {}});
      return items;
    };
  }
  return band;
}

TEST(FieldSize, PanelSizePerShapeAndBand) {
  const std::optional<std::string> nothing;
  const std::optional<std::string> place = "Terminal";
  struct Case {
    const char* name;
    FieldMode mode;
    std::optional<FieldBand> band;
    Size want;
    double mainRow;  // wide only
  };
  // In the wide shape n queued items add 10 + 30n to the height: 166 to 206 for one, 142 to 212
  // for two, 112 to 212 for three. In the pill, away widens to 440 and keeps height 34 even with a
  // target set.
  const Case cases[] = {
      {"wide, no band", FieldMode::wide, std::nullopt, {440, 68}, 68},
      {"wide, bare band", FieldMode::wide, bandWith(false, std::nullopt, 0), {440, 112}, 66},
      {"wide, away gives nothing", FieldMode::wide, bandWith(false, nothing, 0), {440, 112}, 66},
      {"wide, target", FieldMode::wide, bandWith(true, std::nullopt, 0), {440, 142}, 66},
      {"wide, target and 2 queued", FieldMode::wide, bandWith(true, std::nullopt, 2), {440, 212}, 65},
      {"wide, away", FieldMode::wide, bandWith(true, place, 0), {440, 166}, 66},
      {"wide, away and 1 queued", FieldMode::wide, bandWith(true, place, 1), {440, 206}, 65},
      {"wide, bare band and 3 queued", FieldMode::wide, bandWith(false, std::nullopt, 3), {440, 212}, 65},
      {"square", FieldMode::square, bandWith(true, nothing, 2), {136, 140}, 0},
      {"square, away", FieldMode::square, bandWith(true, place, 0), {136, 156}, 0},
      {"tall, away", FieldMode::tall, bandWith(true, place, 2), {112, 300}, 0},
      {"pill, no band", FieldMode::pill, std::nullopt, {230, 34}, 0},
      {"pill, target", FieldMode::pill, bandWith(true, std::nullopt, 0), {230, 52}, 0},
      {"pill, away gives nothing", FieldMode::pill, bandWith(false, nothing, 0), {230, 34}, 0},
      {"pill, away", FieldMode::pill, bandWith(true, place, 0), {440, 34}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null pointer stands for a field without a band.
    const auto facts = FieldSizeFacts::of(c.band ? &*c.band : nullptr);
    EXPECT_EQ(fieldPanelSize(c.mode, facts), c.want);
    if (c.mode == FieldMode::wide) {
      EXPECT_EQ(wideMainRowHeight(facts), c.mainRow);
    }
  }
}

}  // namespace
}  // namespace quindle::app
