#include "platform/ml/FftwPlanner.h"

namespace quindle::platform::ml {

std::mutex& fftwPlannerMutex() {
  static std::mutex m;
  return m;
}

}  // namespace quindle::platform::ml
