// The hold key, the hot keys and Esc on Hyprland, against a stand-in of its command socket (Hyprland is not
// in Debian 12): the bindings made through "keyword bind/bindr", each running the application's "--key"
// form, whose action comes back to take() and is decided by the same hold-key logic as on X11 and sway.
#include "app/keys/CompositorKeys.h"

#include "app/base/VirtualScheduler.h"
#include "app/keys/PushToTalk.h"
#include "app/model/Settings.h"
#include "platform/desktop/wayland/Keymap.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "tests/support/FakeHyprland.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace quindle::app {
namespace {

using namespace std::chrono_literals;
namespace wl = platform::desktop::wayland;
using testsupport::FakeHyprland;

// A program path a shell must be told as one word.
constexpr const char* kProgram = "'/opt/my apps/quindle'";

class CompositorKeysOnHyprland : public ::testing::Test {
 protected:
  CompositorKeysOnHyprland() : defaults_(folder_.path() / "defaults.json"), settings_(defaults_) {
    std::string why;
    layout_ = wl::Keymap::compile({"us", "", "", ""}, why);
  }

  std::unique_ptr<CompositorKeys> open() {
    push_ = std::make_unique<PushToTalk>(loop_, settings_, std::string(), [](std::string_view) {});
    push_->onHoldStart = [this] { calls_.push_back("start"); };
    push_->onHoldEnd = [this] { calls_.push_back("end"); };
    push_->onEscape = [this] { calls_.push_back("esc"); };
    push_->escActive = [this] { return esc_; };
    std::string why;
    auto keys = CompositorKeys::openHyprland(
        loop_, settings_, hyprland_.socket(), *layout_,
        [](const std::string& action) { return std::string(kProgram) + " --key " + action; }, why,
        [this](std::string_view line) { log_.emplace_back(line); });
    EXPECT_TRUE(keys) << why;
    if (!keys) return keys;
    keys->onKeyEvent = [this](const PushToTalk::KeyEvent& e) { return push_->handle(e); };
    keys->onHotKey = [this] { calls_.push_back("hot key"); };
    keys->wantedKeys = [this] { return push_->wantedKeys(); };
    keys->install();
    return keys;
  }

  // What Hyprland runs for the binding of `key` (pressed, or let go with `release`), as the key's
  // message the instance channel hands on; empty when nothing is bound there.
  [[nodiscard]] std::string pressing(const std::string& key, unsigned modmask = 0, bool release = false) const {
    for (const auto& b : hyprland_.bindings()) {
      if (b.key != key || b.modmask != modmask || b.release != release) continue;
      const std::string prefix = std::string(kProgram) + " --key ";
      return b.command.starts_with(prefix) ? b.command.substr(prefix.size()) : "(foreign: " + b.command + ")";
    }
    return {};
  }
  [[nodiscard]] bool bound(const std::string& key) const {
    const auto all = hyprland_.bindings();
    return std::any_of(all.begin(), all.end(), [&](const auto& b) { return b.key == key; });
  }

  testing::TempFolder folder_{"compositor_keys_hyprland"};
  FakeHyprland hyprland_{folder_.path() / ".socket.sock"};
  platform::defaults::SettingsStore defaults_;
  Settings settings_;
  VirtualScheduler loop_;
  std::unique_ptr<wl::Keymap> layout_;
  std::unique_ptr<PushToTalk> push_;
  std::vector<std::string> calls_;
  std::vector<std::string> log_;
  bool esc_ = false;
};

TEST_F(CompositorKeysOnHyprland, RightCtrlHeldAloneRecordsAndTheHotKeyActsThroughTheBoundCommands) {
  settings_.holdKey.set(HoldKey::fn);
  auto keys = open();
  ASSERT_TRUE(keys);
  EXPECT_TRUE(keys->listening());
  EXPECT_NE(std::find(log_.begin(), log_.end(), "hold key + hot keys bound on Hyprland (fn)"), log_.end())
      << ::testing::PrintToString(log_);
  const std::string press = pressing("Control_R");
  const std::string release = pressing("Control_R", 0, true);
  ASSERT_EQ(press, "hold-press");
  ASSERT_EQ(release, "hold-release");

  // Held longer than the hold-key logic's start delay: a recording starts, and ends on release.
  keys->take(press);
  loop_.advance(3 * PushToTalk::startDelay);
  keys->take(release);
  loop_.advance(PushToTalk::startDelay);
  EXPECT_EQ(calls_, (std::vector<std::string>{"start", "end"}));

  calls_.clear();
  constexpr unsigned kCtrlAlt = 4 | 8;
  const std::string hotKey = pressing("period", kCtrlAlt);
  ASSERT_EQ(hotKey, "hot-key") << ::testing::PrintToString(hyprland_.requests());
  keys->take(hotKey);
  EXPECT_EQ(calls_, std::vector<std::string>{"hot key"});
}

TEST_F(CompositorKeysOnHyprland, EscIsBoundOnlyWhileARecordingRunsAndEverythingLeavesWithTheObject) {
  auto keys = open();
  ASSERT_TRUE(keys);
  EXPECT_FALSE(bound("Escape"));
  esc_ = true;
  keys->refresh();
  const std::string esc = pressing("Escape");
  ASSERT_FALSE(esc.empty()) << ::testing::PrintToString(hyprland_.requests());
  keys->take(esc);
  EXPECT_EQ(calls_, std::vector<std::string>{"esc"});
  esc_ = false;
  keys->refresh();
  EXPECT_FALSE(bound("Escape"));

  settings_.holdKey.set(HoldKey::rightOption);
  EXPECT_FALSE(bound("Control_R"));
  EXPECT_TRUE(bound("Alt_R"));
  keys.reset();
  EXPECT_TRUE(hyprland_.bindings().empty()) << "left behind: " << hyprland_.bindings().front().key;
}

// The user's layout changes while the application runs: the hot keys move to what the new layout gives at
// their places (Dvorak's v, z and w where US has the period, the slash and the comma), the old chords are
// given back, and the same layout told again changes nothing.
TEST_F(CompositorKeysOnHyprland, TheHotKeysFollowTheUsersLayoutToTheKeysAtTheirPlaces) {
  auto keys = open();
  ASSERT_TRUE(keys);
  std::vector<std::string> reported;
  keys->onBound = [&reported](bool, std::vector<std::string> hotKeys) { reported = std::move(hotKeys); };
  constexpr unsigned kCtrlAlt = 4 | 8;
  ASSERT_EQ(pressing("period", kCtrlAlt), "hot-key");
  std::string why;
  const auto dvorak = wl::Keymap::compile({"us", "dvorak", "", ""}, why);
  ASSERT_TRUE(dvorak) << why;

  keys->followLayout(*dvorak);
  for (const char* key : {"v", "z", "w"}) EXPECT_EQ(pressing(key, kCtrlAlt), "hot-key") << key;
  for (const char* key : {"period", "slash", "comma"}) EXPECT_FALSE(bound(key)) << key << " is still bound";
  EXPECT_EQ(reported.size(), 3u) << ::testing::PrintToString(reported);
  const auto said = [this] {
    return std::count(log_.begin(), log_.end(),
                      "keys: the keyboard layout changed; hot keys bound on Hyprland as Ctrl+Alt+v, Ctrl+Alt+z, "
                      "Ctrl+Alt+w");
  };
  EXPECT_EQ(said(), 1) << ::testing::PrintToString(log_);
  const auto requests = hyprland_.requests().size();
  keys->followLayout(*dvorak);
  EXPECT_EQ(hyprland_.requests().size(), requests) << "the same layout again asks nothing of the compositor";
  EXPECT_EQ(said(), 1);

  keys->followLayout(*layout_);
  EXPECT_EQ(pressing("period", kCtrlAlt), "hot-key");
  EXPECT_FALSE(bound("v"));
}

TEST_F(CompositorKeysOnHyprland, AKeyTheUserHasBoundKeepsTheirBindingAndIsNamed) {
  constexpr unsigned kCtrlAlt = 4 | 8;
  hyprland_.addBinding({kCtrlAlt, "period", false, "their-own-thing"});
  auto keys = open();
  ASSERT_TRUE(keys);
  EXPECT_EQ(pressing("period", kCtrlAlt), "(foreign: their-own-thing)");
  EXPECT_NE(std::find_if(log_.begin(), log_.end(),
                         [](const std::string& l) {
                           return l.starts_with("keys: Ctrl+Alt+period could not be bound: ") &&
                                  l.find("keeps your binding") != std::string::npos;
                         }),
            log_.end())
      << ::testing::PrintToString(log_);
  EXPECT_EQ(pressing("comma", kCtrlAlt), "hot-key") << "the other hot keys are bound";
  keys.reset();
  ASSERT_EQ(hyprland_.bindings().size(), 1u);
  EXPECT_EQ(hyprland_.bindings().front().command, "their-own-thing");
}

TEST_F(CompositorKeysOnHyprland, NoHyprlandAnsweringMeansNoKeysAndSaysWhy) {
  std::string why;
  const auto keys = CompositorKeys::openHyprland(
      loop_, settings_, (folder_.path() / "gone.sock").string(), *layout_,
      [](const std::string& action) { return action; }, why);
  EXPECT_FALSE(keys);
  EXPECT_FALSE(why.empty());
}

}  // namespace
}  // namespace quindle::app
