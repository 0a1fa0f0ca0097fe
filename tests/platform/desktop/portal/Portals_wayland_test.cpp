// The GlobalShortcuts and RemoteDesktop portal clients against the portal fake on a bus of their own:
// what they ask for, what they make of the answers (bound keys, a cancelled dialog, a restore token that
// no longer works), and the keysyms they send.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <regex>

#include "platform/desktop/portal/GlobalShortcutsPortal.h"
#include "platform/desktop/portal/RemoteDesktopPortal.h"
#include "tests/desktop/support/PortalFake.h"
#include "tests/support/Fixtures.h"

namespace quindle::platform::desktop::portal {
namespace {

using testsupport::PortalFake;
using namespace std::chrono_literals;

std::unique_ptr<PortalFake> fakeWith(const std::string& parameters) {
  std::string why;
  auto fake = PortalFake::startWithOwnBus(parameters, why);
  EXPECT_TRUE(fake) << why;
  return fake;
}

// How often `needle` occurs in `text`.
std::size_t count(const std::string& text, const std::string& needle) {
  std::size_t n = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++n;
  return n;
}

struct BindResult {
  bool ok = false;
  std::vector<BoundShortcut> bound;
  std::string why;
};

BindResult bindAll(GlobalShortcutsPortal& portal) {
  std::promise<BindResult> answered;
  portal.bind(
      {{"hot-key", "Start or stop a dictation", "CTRL+ALT+period"}, {"hold", "Dictate while held", "CTRL+ALT+space"}},
      [&](bool ok, std::vector<BoundShortcut> bound, std::string why) {
        answered.set_value({ok, std::move(bound), std::move(why)});
      });
  auto result = answered.get_future();
  if (result.wait_for(10s) != std::future_status::ready) return {false, {}, "no answer"};
  return result.get();
}

TEST(GlobalShortcutsPortal, RegistersBindsAndTurnsActivatedAndDeactivatedIntoPressAndRelease) {
  auto fake = fakeWith("{}");
  if (!fake) QUINDLE_FIXTURE_MISSING() << "no portal fake";
  std::string why;
  auto portal = GlobalShortcutsPortal::open(fake->desktop().bus, "com.tarnwick.dictation", why);
  ASSERT_TRUE(portal) << why;
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, bool>> keys;
  portal->onKey = [&](const std::string& id, bool pressed) {
    const std::lock_guard lock(mutex);
    keys.emplace_back(id, pressed);
    changed.notify_all();
  };
  const auto result = bindAll(*portal);
  ASSERT_TRUE(result.ok) << result.why;
  ASSERT_EQ(result.bound.size(), 2u);
  EXPECT_EQ(result.bound[0].id, "hot-key");
  EXPECT_EQ(result.bound[0].trigger, "Press CTRL+ALT+period") << "what the desktop bound is shown as it says";
  const std::string calls = fake->calls();
  EXPECT_NE(calls.find("com.tarnwick.dictation"), std::string::npos) << "registered under the desktop entry's id";

  ASSERT_TRUE(fake->press("hold"));
  ASSERT_TRUE(fake->release("hold"));
  std::unique_lock lock(mutex);
  ASSERT_TRUE(changed.wait_for(lock, 10s, [&] { return keys.size() == 2; }));
  EXPECT_EQ(keys, (std::vector<std::pair<std::string, bool>>{{"hold", true}, {"hold", false}}));
}

TEST(GlobalShortcutsPortal, ACancelledDialogIsReportedAsSuch) {
  auto fake = fakeWith(R"({"shortcuts_response": 1})");
  if (!fake) QUINDLE_FIXTURE_MISSING() << "no portal fake";
  std::string why;
  auto portal = GlobalShortcutsPortal::open(fake->desktop().bus, "com.tarnwick.dictation", why);
  ASSERT_TRUE(portal) << why;
  const auto result = bindAll(*portal);
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.why.find("cancelled"), std::string::npos) << result.why;
}

struct StartResult {
  bool ok = false;
  std::string token;
  std::string why;
};

StartResult startWith(RemoteDesktopPortal& portal, const std::string& token) {
  std::promise<StartResult> answered;
  portal.start(token, [&](bool ok, std::string next, std::string why) {
    answered.set_value({ok, std::move(next), std::move(why)});
  });
  auto result = answered.get_future();
  if (result.wait_for(10s) != std::future_status::ready) return {false, {}, "no answer"};
  return result.get();
}

TEST(RemoteDesktopPortal, AsksOnceKeepsTheTokenAndSendsTheChordAsKeysyms) {
  auto fake = fakeWith("{}");
  if (!fake) QUINDLE_FIXTURE_MISSING() << "no portal fake";
  std::string why;
  auto portal = RemoteDesktopPortal::open(fake->desktop().bus, why);
  ASSERT_TRUE(portal) << why;
  EXPECT_FALSE(portal->type({wayland::kKeysymV, true, false}, why)) << "no keys before the session started";

  const auto first = startWith(*portal, "");
  ASSERT_TRUE(first.ok) << first.why;
  EXPECT_FALSE(first.token.empty());
  const std::string asked = fake->calls();
  EXPECT_NE(asked.find("persist_mode"), std::string::npos) << asked;

  why.clear();
  ASSERT_TRUE(portal->type({wayland::kKeysymV, true, false}, why)) << why;
  const std::string calls = fake->calls();
  // Control_L down, v down, v up, Control_L up.
  const std::regex chord(R"(int32 65507\s+variant\s+uint32 1[\s\S]*int32 118\s+variant\s+uint32 1[\s\S]*)"
                         R"(int32 118\s+variant\s+uint32 0[\s\S]*int32 65507\s+variant\s+uint32 0)");
  EXPECT_TRUE(std::regex_search(calls, chord)) << calls;

  // The next start restores the permission from the token: no second dialog.
  auto again = RemoteDesktopPortal::open(fake->desktop().bus, why);
  ASSERT_TRUE(again);
  const auto restored = startWith(*again, first.token);
  EXPECT_TRUE(restored.ok) << restored.why;
  EXPECT_NE(fake->calls().find(first.token), std::string::npos);
}

TEST(RemoteDesktopPortal, ATokenThatNoLongerWorksAsksAgainOnceAndACancelStops) {
  auto fake = fakeWith("{}");
  if (!fake) QUINDLE_FIXTURE_MISSING() << "no portal fake";
  std::string why;
  auto portal = RemoteDesktopPortal::open(fake->desktop().bus, why);
  ASSERT_TRUE(portal) << why;
  const auto stale = startWith(*portal, "revoked-token");
  EXPECT_TRUE(stale.ok) << stale.why;
  EXPECT_FALSE(stale.token.empty());
  EXPECT_EQ(count(fake->calls(), "string \"Start\""), 2u) << "one retry without the token";

  auto cancelling = fakeWith(R"({"remote_desktop_response": 1})");
  ASSERT_TRUE(cancelling);
  auto refused = RemoteDesktopPortal::open(cancelling->desktop().bus, why);
  ASSERT_TRUE(refused);
  const auto result = startWith(*refused, "revoked-token");
  EXPECT_FALSE(result.ok);
  EXPECT_NE(result.why.find("cancelled"), std::string::npos) << result.why;
  EXPECT_EQ(count(cancelling->calls(), "string \"Start\""), 2u) << "asked again once, then no more";
  EXPECT_FALSE(refused->type({wayland::kKeysymV, true, false}, why));
}

}  // namespace
}  // namespace quindle::platform::desktop::portal
