#include <iostream>

#include "app/selftest/SelfTests.h"

namespace quindle::app::SelfTests {

int historyTest(Scheduler& /*scheduler*/, const Print& /*print*/) {
  std::cerr << "TARNWICK_HISTORYTEST: this self-test is not built yet\n";
  return 2;
}

}  // namespace quindle::app::SelfTests
