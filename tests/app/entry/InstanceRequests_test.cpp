/*
 * Feeds request bytes to a line reader that keeps an unfinished line between calls. Activate
 * requests are counted in the result of the call that ends their line, while key actions are
 * collected until they are fetched.
 */
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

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
    // Each call returns only the requests it completed, so the sum must equal the count for the
    // whole text.
    for (const char b : c.bytes) counted += byteByByte.take(std::string_view(&b, 1));
    EXPECT_EQ(counted, c.want);
  }
}

TEST(InstanceRequests, HandsOverTheActionsOfKeyLinesAndNothingElse) {
  InstanceRequests requests;
  // Of the seven lines three give an action; an empty one, a capital letter, a semicolon and the
  // word "keyx" do not.
  EXPECT_EQ(requests.take("key hold-press\nkey hot-key\r\n  key key-53 \nkey \nkey Hold\nkey a;rm\nkeyx y\n"), 0);
  EXPECT_EQ(requests.takeKeys(), (std::vector<std::string>{"hold-press", "hot-key", "key-53"}));
  EXPECT_TRUE(requests.takeKeys().empty()) << "handed out once";
  EXPECT_EQ(requests.take("key hold-rel"), 0);
  EXPECT_TRUE(requests.takeKeys().empty()) << "not yet ended";
  // The first bytes complete "key hold-rel" to "hold-release"; the result counts the activate line
  // alone.
  EXPECT_EQ(requests.take("ease\nactivate\n"), 1);
  EXPECT_EQ(requests.takeKeys(), std::vector<std::string>{"hold-release"});
}

}  // namespace
}  // namespace quindle::app
