// The global hot keys without a display: none registered, nothing else happens.
#include "app/keys/GlobalHotKey.h"

#include "app/base/VirtualScheduler.h"

#include <gtest/gtest.h>

namespace quindle::app {
namespace {

TEST(GlobalHotKey, WithoutADisplayNoKeyIsRegisteredAndNothingRuns) {
  for (const std::string display : {"", ":9999", "not a display"}) {
    SCOPED_TRACE(display);
    VirtualScheduler loop;
    int actions = 0;
    GlobalHotKey keys(loop, display, [&] { ++actions; });
    GlobalHotKey::shared = &keys;
    EXPECT_TRUE(keys.hotKeyRefs.empty());
    loop.advance(std::chrono::seconds(10));
    EXPECT_EQ(actions, 0);
    EXPECT_EQ(loop.pendingCount(), 0u);
  }
  EXPECT_EQ(GlobalHotKey::shared, nullptr) << "the shared object is cleared when it goes";
}

}  // namespace
}  // namespace quindle::app
