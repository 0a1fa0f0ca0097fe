#include "app/selftest/TipRules.h"

#include "app/controller/DictationController.h"
#include "app/controller/HoldTipPolicy.h"

namespace quindle::app {

TipRulesResult checkTipRules() {
  constexpr int kLimit = DictationController::kHoldTipLimit;
  struct Rule {
    HoldTipPolicy dictation;  // the dictation's state before its countdown
    int counter;              // stored before
    int countdowns;           // countdowns of that dictation
    bool show;                // the last one shows the tip
    int counterAfter;
  };
  const Rule rules[] = {
      {{}, 0, 1, true, 1},                // the first dictation shows it
      {{}, kLimit - 1, 1, true, kLimit},  // so does the last one within the limit
      {{}, kLimit, 1, false, kLimit},     // then no more
      {{}, 0, 2, true, 1},                // a second countdown of one dictation shows it, counted once
      {{}, kLimit - 1, 3, true, kLimit},  // also the last dictation's further countdowns
      {{.shownThisDictation = false, .dismissed = true}, 0, 1, false, 0},  // followed: never, not counted
      {{.shownThisDictation = true, .dismissed = true}, 1, 1, false, 1},   // also in the dictation that showed it
  };
  TipRulesResult result;
  for (const Rule& rule : rules) {
    HoldTipPolicy policy = rule.dictation;
    HoldTipPolicy::Decision decision{false, rule.counter};
    for (int i = 0; i < rule.countdowns; ++i) decision = policy.countdown(decision.counter, kLimit);
    ++result.total;
    if (decision.show == rule.show && decision.counter == rule.counterAfter) ++result.passed;
  }
  return result;
}

std::string tipRulesLine(const TipRulesResult& result) {
  return std::string("[windowtest] tip rules ") + (result.passed == result.total ? "ok" : "FEHLER") + " (" +
         std::to_string(result.passed) + " of " + std::to_string(result.total) + ")";
}

}  // namespace quindle::app
