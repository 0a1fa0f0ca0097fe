#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "app/entry/InstanceChannel.h"

namespace quindle::app {
namespace {

TEST(InstanceRequests, CountsActivateLinesHoweverTheBytesArrive) {
  struct Case {
    const char* name;
    std::string bytes;
    int want;
    bool dropped;
  } cases[] = {
      {"one request", "activate\n", 1, false},
      {"two, white space around one", "activate\n \tactivate\r\n", 2, false},
      {"not yet ended", "activate", 0, false},
      {"another word", "activated\nshow\n", 0, false},
      // A line longer than a request is read in pieces, none of which is a request.
      {"a long line", std::string(70, 'a') + "activate\n", 0, false},
      {"more than a request without a line break", std::string(65, 'x'), 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    InstanceRequests whole;
    EXPECT_EQ(whole.take(c.bytes), c.want);
    EXPECT_EQ(whole.overflowing(), c.dropped);
    InstanceRequests byteByByte;
    int counted = 0;
    for (const char b : c.bytes) counted += byteByByte.take(std::string_view(&b, 1));
    EXPECT_EQ(counted, c.want);
  }
}

}  // namespace
}  // namespace quindle::app
