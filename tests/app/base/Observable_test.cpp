#include "app/base/Observable.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/base/NotificationBus.h"

namespace quindle::app {
namespace {

TEST(Observable, EqualAssignmentTellsNobody) {
  Observable<std::vector<std::string>> value{{"de", "en"}};
  std::vector<std::vector<std::string>> seen;
  auto sub = value.observe([&](const auto& v) { seen.push_back(v); });
  EXPECT_FALSE(value.set({"de", "en"}));
  EXPECT_TRUE(value.set({"en"}));
  EXPECT_FALSE(value.set({"en"}));
  EXPECT_EQ(seen, (std::vector<std::vector<std::string>>{{"en"}}));
}

TEST(Observable, ObserversMayCancelThemselvesAndOthersWhileBeingTold) {
  Observable<int> value;
  std::vector<std::string> calls;
  Subscription first, second, third, late;
  first = value.observe([&](int) {
    calls.push_back("first");
    first.cancel();
    third.cancel();
  });
  second = value.observe([&](int) {
    calls.push_back("second");
    // Added during a notification: first called by the next one.
    if (!late.active()) late = value.observe([&](int) { calls.push_back("late"); });
  });
  third = value.observe([&](int) { calls.push_back("third"); });

  value.set(1);
  EXPECT_EQ(calls, (std::vector<std::string>{"first", "second"}));
  calls.clear();
  value.set(2);
  EXPECT_EQ(calls, (std::vector<std::string>{"second", "late"}));
}

TEST(Observable, DroppedSubscriptionStopsAndMayOutliveTheValue) {
  int calls = 0;
  Subscription kept;
  {
    Observable<int> value;
    {
      auto dropped = value.observe([&](int) { ++calls; });
    }
    kept = value.observe([&](int) { ++calls; });
    value.set(5);
  }
  EXPECT_EQ(calls, 1);
  kept.cancel();  // the value is gone: nothing to do, nothing to crash
}

TEST(NotificationBus, ObserversOfANameGetItsObject) {
  NotificationBus bus;
  std::vector<std::optional<std::filesystem::path>> pages;
  int fields = 0;
  auto pageSub = bus.observe(tarnWickPageSaved, [&](const Notification& n) {
    EXPECT_EQ(n.name, "tarnWickPageSaved");
    pages.push_back(n.object);
  });
  auto fieldSub = bus.observe(tarnWickShowField, [&](const Notification&) { ++fields; });

  bus.post(tarnWickPageSaved, "/home/u/Tarnwick/Diktate/a.html");
  bus.post(tarnWickPageSaved);
  bus.post(tarnWickShowField);
  bus.post("somethingElse");
  pageSub.cancel();
  bus.post(tarnWickPageSaved, "/ignored.html");

  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0], std::filesystem::path("/home/u/Tarnwick/Diktate/a.html"));
  EXPECT_EQ(pages[1], std::nullopt);
  EXPECT_EQ(fields, 1);
}

}  // namespace
}  // namespace quindle::app
