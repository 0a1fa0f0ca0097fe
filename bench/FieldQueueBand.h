// The band the floating field benchmarks show: every switch on, a target, and three queued dictations,
// one of them with a long target name.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/field/data/FieldBand.h"

namespace quindle::app::bench {

inline FieldBand queueBand() {
  FieldBand band;
  band.insertOn = [] { return true; };
  band.setInsert = [](bool) {};
  band.setEnter = [](bool) {};
  band.onCancel = [] {};
  band.targetLabel = [] { return std::optional<std::string>("Claude · quindle-linux-port"); };
  band.pickTarget = [] {};
  band.keysActive = [] { return true; };
  band.currentNumber = [] { return std::optional<int>(4); };
  band.queue = [] {
    return std::vector<FieldQueueItem>{{1, "wird umgewandelt", "Claude · quindle-linux-port", [] {}},
                                       {2, "wartet", std::nullopt, [] {}},
                                       {3, "wartet", "Terminal — ~/src/a/very/long/path/to/a/project", [] {}}};
  };
  return band;
}

}  // namespace quindle::app::bench
