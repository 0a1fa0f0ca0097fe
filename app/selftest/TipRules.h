// The window test's check of the rules for the tip under the countdown (HoldTipPolicy with the limit of
// two dictations): seven situations, each with the tip and the stored counter it must give.
#pragma once

#include <string>

namespace quindle::app {

struct TipRulesResult {
  int passed = 0;
  int total = 0;
};

[[nodiscard]] TipRulesResult checkTipRules();
// "[windowtest] tip rules ok (7 of 7)", or "[windowtest] tip rules FEHLER (5 of 7)" when some fail.
[[nodiscard]] std::string tipRulesLine(const TipRulesResult& result);

}  // namespace quindle::app
