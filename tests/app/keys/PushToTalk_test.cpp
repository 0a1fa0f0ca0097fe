// The hold-key decision logic on a virtual clock: event sequences in, callbacks and pass/swallow out.
#include "app/keys/PushToTalk.h"

#include "app/base/VirtualScheduler.h"
#include "app/model/Settings.h"
#include "platform/foundation/defaults/SettingsStore.h"
#include "tests/support/TempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace quindle::app {
namespace {

namespace flags = platform::desktop::x11::KeyFlags;
using KeyEvent = platform::desktop::x11::KeyEvent;
using Calls = std::vector<std::string>;

// One step of a sequence: an event (with the answer it must get, when given), a wait, or a change of
// what the controller says.
struct Event {
  KeyEvent event;
  // The answer handle() must give: true lets the key through to other programs, false swallows it.
  // Left empty, the answer is not checked.
  std::optional<bool> pass;
};
struct Wait {
  double seconds;
};
struct SetHoldKey {
  // Written to the settings in the middle of a sequence, without telling PushToTalk; it has to
  // notice at its next event.
  HoldKey key;
};
struct SetEsc {
  bool on;
};
struct SetToggles {
  bool on;
};
struct ExpectHolding {
  bool holding;
};
using Step = std::variant<Event, Wait, SetHoldKey, SetEsc, SetToggles, ExpectHolding>;

// `f` is the whole modifier state after the event, not just the key that changed. A modifier event
// is expected to pass in every case, so other programs keep seeing the right state.
Step flagsChanged(int code, std::uint64_t f) { return Event{{KeyEvent::Type::flagsChanged, code, f, false}, true}; }
// Press and release carry the same code 63 and differ only in whether the fn flag is set. `also`
// and `still` add other modifiers that are down at that moment.
Step fnDown(std::uint64_t also = 0) { return flagsChanged(63, flags::fn | also); }
Step fnUp(std::uint64_t still = 0) { return flagsChanged(63, still); }
// `pass` is the expected answer, not an input to the logic.
Step key(int code, std::uint64_t f, bool pass, bool repeat = false) {
  return Event{{KeyEvent::Type::keyDown, code, f, repeat}, pass};
}
Step wait(double s) { return Wait{s}; }

// `calls` lists the callbacks in the order they must come, with the key code where there is one,
// such as "toggle 9" or "picker 126".
struct Case {
  const char* name;
  HoldKey holdKey;
  std::vector<Step> steps;
  Calls calls;
  std::vector<int> pickerTakes = {};  // codes the picker consumes (none: no picker)
};

class PushToTalkLogic : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared: the store needs the folder's path and
  // the settings need the store, so these three must keep their order.
  PushToTalkLogic() : defaults_(folder_ / "defaults.json"), settings_(defaults_) {}

  testing::TempFolder folder_{"push_to_talk"};
  platform::defaults::SettingsStore defaults_;
  Settings settings_;
  VirtualScheduler clock_;
  std::vector<std::string> log_;
};

TEST_F(PushToTalkLogic, SequencesGiveTheirCallbacksAndAnswers) {
  // Both Alt keys share the one option flag. When Right Alt is released while left Alt is down,
  // the event still has that flag set and looks like no release, which is why that case expects
  // the hold to go on.
  const std::vector<Case> cases = {
      {"hold", HoldKey::fn, {fnDown(), wait(0.5), fnUp()}, {"start", "end"}},
      {"short tap", HoldKey::fn, {fnDown(), wait(0.05), fnUp(), wait(0.3)}, {}},
      {"start comes at 0.2 s, not before",
       HoldKey::fn,
       {fnDown(), wait(0.19), ExpectHolding{false}, wait(0.02), ExpectHolding{true}, fnUp()},
       {"start", "end"}},
      {"fn and arrow", HoldKey::fn, {fnDown(), key(126, flags::fn, true), wait(0.3), fnUp()}, {}},
      {"hold and key: the key passes, the release calls nothing more",
       HoldKey::fn,
       {fnDown(), wait(0.4), key(0, flags::fn, true), wait(0.2), fnUp()},
       {"start", "abort"}},
      {"another modifier aborts a hold",
       HoldKey::fn,
       {fnDown(), wait(0.3), flagsChanged(56, flags::fn | flags::shift), fnUp(flags::shift)},
       {"start", "abort"}},
      {"shift held blocks arming",
       HoldKey::fn,
       {flagsChanged(56, flags::shift), fnDown(flags::shift), wait(0.5), fnUp(flags::shift)},
       {}},
      {"a second press while down changes nothing",
       HoldKey::fn,
       {fnDown(), wait(0.1), fnDown(), wait(0.15), fnUp()},
       {"start", "end"}},
      {"Esc free", HoldKey::fn, {key(53, 0, true)}, {}},
      {"Esc caught, the hold goes on",
       HoldKey::fn,
       {SetEsc{true}, fnDown(), wait(0.3), key(53, flags::fn, false), ExpectHolding{true}, fnUp()},
       {"start", "esc", "end"}},
      {"keys free without recording", HoldKey::fn, {key(9, 0, true), key(36, 0, true)}, {}},
      {"keys while recording: typing passes, only fn+key is caught",
       HoldKey::fn,
       {SetToggles{true}, key(9, 0, true), key(2, 0, true), key(36, 0, true), key(9, flags::fn, false),
        key(36, flags::fn, false), key(76, flags::fn, false), key(2, flags::fn, false)},
       {"toggle 9", "toggle 36", "toggle 76", "toggle 2"}},
      {"a toggle neither ends nor aborts the hold",
       HoldKey::fn,
       {SetToggles{true}, fnDown(), wait(0.3), key(9, flags::fn, false), ExpectHolding{true}, fnUp()},
       {"start", "toggle 9", "end"}},
      {"fn with a shortcut modifier is no toggle",
       HoldKey::fn,
       {SetToggles{true}, key(9, flags::fn | flags::control, true)},
       {}},
      {"repeats are swallowed without calls",
       HoldKey::fn,
       {SetToggles{true}, key(9, flags::fn, false), key(9, flags::fn, false, true), key(9, flags::fn, false, true)},
       {"toggle 9"}},
      {"rightOption: hold",
       HoldKey::rightOption,
       {flagsChanged(61, flags::option), wait(0.3), flagsChanged(61, 0)},
       {"start", "end"}},
      {"rightOption: Command still toggles",
       HoldKey::rightOption,
       {SetToggles{true}, flagsChanged(61, flags::option), key(9, flags::option | flags::command, false)},
       {"toggle 9"}},
      {"rightOption: released while left Alt is down, the hold goes on",
       HoldKey::rightOption,
       {flagsChanged(58, flags::option), flagsChanged(61, flags::option), wait(0.3), flagsChanged(61, flags::option),
        ExpectHolding{true}},
       {"start"}},
      {"rightOption: Right Ctrl is just another modifier", HoldKey::rightOption, {fnDown(), wait(0.5), fnUp()}, {}},
      {"off: no hold, Esc and the picker still work",
       HoldKey::off,
       {SetEsc{true}, SetToggles{true}, fnDown(), wait(0.5), fnUp(), flagsChanged(61, flags::option), wait(0.5),
        flagsChanged(61, 0), key(53, 0, false), key(125, 0, false), key(9, flags::fn, true)},
       {"esc", "picker 125"},
       {125}},
      {"a changed holdKey applies at the next event",
       HoldKey::fn,
       {SetHoldKey{HoldKey::rightOption}, fnDown(), wait(0.3), fnUp(), flagsChanged(61, flags::option), wait(0.3),
        SetHoldKey{HoldKey::fn}, flagsChanged(61, 0), fnDown(), wait(0.3), fnUp()},
       // The release of Right Alt after the change is another modifier: the hold is dropped.
       {"start", "abort", "start", "end"}},
      {"the picker goes first, Esc included",
       HoldKey::fn,
       {SetEsc{true}, key(53, 0, false), key(126, 0, false), key(126, flags::command, true), key(7, 0, true)},
       {"picker 53", "picker 126"},
       {53, 126}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    settings_.holdKey.set(c.holdKey);
    // With an empty display and no call to install(), events reach the logic only through
    // handle(). Each case gets a new object, so no hold carries over from the one before.
    PushToTalk p(clock_, settings_, std::string(), [&](std::string_view line) { log_.emplace_back(line); });
    Calls calls;
    // The callbacks read these by reference, so a SetEsc or SetToggles step counts from the very
    // next event.
    bool esc = false, toggles = false;
    p.onHoldStart = [&] { calls.push_back("start"); };
    p.onHoldEnd = [&] { calls.push_back("end"); };
    p.onHoldAborted = [&] { calls.push_back("abort"); };
    p.onEscape = [&] { calls.push_back("esc"); };
    p.onToggleKey = [&](int code) { calls.push_back("toggle " + std::to_string(code)); };
    p.escActive = [&] { return esc; };
    p.toggleKeysActive = [&] { return toggles; };
    // Without picker codes the callback stays unset, so the other cases also cover an object that
    // has no picker.
    if (!c.pickerTakes.empty()) {
      p.pickerKey = [&](int code) {
        // Returning true consumes the key, and handle() then answers false. A code not in the list
        // goes on to the other rules, as 7 does in the last case, where it passes.
        const bool take = std::find(c.pickerTakes.begin(), c.pickerTakes.end(), code) != c.pickerTakes.end();
        if (take) calls.push_back("picker " + std::to_string(code));
        return take;
      };
    }
    for (std::size_t i = 0; i < c.steps.size(); ++i) {
      SCOPED_TRACE("step " + std::to_string(i));
      const Step& step = c.steps[i];
      if (const auto* e = std::get_if<Event>(&step)) {
        const bool passed = p.handle(e->event);
        if (e->pass) {
          EXPECT_EQ(passed, *e->pass) << "code " << e->event.keyCode;
        }
      } else if (const auto* w = std::get_if<Wait>(&step)) {
        // Virtual time: a start that falls due within the wait runs inside this call.
        clock_.advance(seconds(w->seconds));
      } else if (const auto* h = std::get_if<SetHoldKey>(&step)) {
        settings_.holdKey.set(h->key);
      } else if (const auto* s = std::get_if<SetEsc>(&step)) {
        esc = s->on;
      } else if (const auto* t = std::get_if<SetToggles>(&step)) {
        toggles = t->on;
      } else if (const auto* x = std::get_if<ExpectHolding>(&step)) {
        EXPECT_EQ(p.holding(), x->holding);
      }
    }
    EXPECT_EQ(calls, c.calls);
    clock_.advance(seconds(1));
    // The clock is shared by all cases, so nothing may be pending when the next one begins.
    EXPECT_EQ(clock_.pendingCount(), 0u) << "a start left waiting";
  }
}

TEST_F(PushToTalkLogic, LogsWhatItDecides) {
  PushToTalk p(clock_, settings_, std::string(), [&](std::string_view line) { log_.emplace_back(line); });
  p.escActive = [] { return true; };
  p.toggleKeysActive = [] { return true; };
  // The lambda has the same name as the namespace alias. Before `::` the compiler looks only for
  // namespaces, types and templates, so `flags::fn` still means the alias.
  auto flags = [&](std::uint64_t f) { p.handle({KeyEvent::Type::flagsChanged, 63, f, false}); };
  auto key = [&](int code, std::uint64_t f) { p.handle({KeyEvent::Type::keyDown, code, f, false}); };
  flags(flags::fn);
  // Past the 0.2 s delay, so the hold has started before the keys below arrive.
  clock_.advance(seconds(0.3));
  key(9, flags::fn);
  key(2, flags::fn);
  key(76, flags::fn);
  // Esc is caught and logged but leaves the hold running, so the next key can still drop it.
  key(53, flags::fn);
  // Code 0 is no toggle key, so it turns the hold into a shortcut and drops it. The release on the
  // next line therefore logs nothing.
  key(0, flags::fn);
  flags(0);
  // A second hold without any other key, to get the line for a plain release.
  flags(flags::fn);
  clock_.advance(seconds(0.3));
  flags(0);
  EXPECT_EQ(log_, (std::vector<std::string>{"hold key down → recording", "key V during recording",
                                            "key D during recording", "key Enter during recording",
                                            "Esc: dictation cancelled", "hold key used as shortcut → recording dropped",
                                            "hold key down → recording", "hold key released → stop"}));
}

TEST_F(PushToTalkLogic, GrabsOnlyWhatMayNeedSwallowing) {
  PushToTalk p(clock_, settings_, std::string(), [](std::string_view) {});
  bool esc = false, toggles = false;
  std::vector<int> picker;
  p.escActive = [&] { return esc; };
  p.toggleKeysActive = [&] { return toggles; };
  p.pickerKeys = [&] { return picker; };
  EXPECT_TRUE(p.wantedKeys().empty());
  esc = true;
  // The list follows the callbacks' present answers, so Esc is wanted only while it would be
  // caught.
  EXPECT_EQ(p.wantedKeys(), (std::vector<int>{53}));
  toggles = true;
  // Esc comes first, then the toggle keys; the comparison checks the order too.
  EXPECT_EQ(p.wantedKeys(), (std::vector<int>{53, 9, 2, 36, 76}));
  settings_.holdKey.set(HoldKey::off);
  EXPECT_EQ(p.wantedKeys(), (std::vector<int>{53})) << "with no hold key no toggle can happen";
  esc = false;
  // `toggles` is still true, but the hold key is off, so 36 comes from the picker alone. The
  // picker's own order is kept.
  picker = {126, 125, 36};
  EXPECT_EQ(p.wantedKeys(), (std::vector<int>{126, 125, 36}));
}

TEST_F(PushToTalkLogic, SelfCheckPrintsItsTwoLinesAllOkAndRestoresTheHoldKey) {
  // The printed check is about fn, so a different setting beforehand shows that the old value is
  // put back.
  settings_.holdKey.set(HoldKey::rightOption);
  ::testing::internal::CaptureStdout();
  // The check waits through the function passed in, which here moves the virtual clock, so it
  // takes no real time.
  const auto [keys, hold] = PushToTalk::logicTest(
      clock_, settings_, [&](Scheduler::Duration d) { clock_.advance(d); },
      [&](std::string_view line) { log_.emplace_back(line); });
  // This also ends the capture. It has to come before the expectations, or their failure messages
  // would be captured as well.
  const std::string printed = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(keys,
            "[windowtest] Tasten: V/D/Enter frei ohne Aufnahme ok, frei beim Tippen während Aufnahme und nur fn+Taste "
            "abgefangen ok");
  EXPECT_EQ(hold,
            "[windowtest] hold key: halten ok, kurz tippen ok, Fn+Pfeil ok, halten+Taste ok, Esc frei ok, Esc "
            "abgefangen ok");
  // The returned lines carry no line break; the printed ones each end with one.
  EXPECT_EQ(printed, keys + "\n" + hold + "\n");
  EXPECT_EQ(settings_.holdKey.get(), HoldKey::rightOption);
}

TEST_F(PushToTalkLogic, WithoutADisplayThereIsNoTapAndAQuietRetryEveryFiveSeconds) {
  for (const std::string display : {"", ":9999"}) {
    SCOPED_TRACE(display);
    PushToTalk p(clock_, settings_, display, [&](std::string_view line) { log_.emplace_back(line); });
    // Cleared again at the end of each round, before `p` is destroyed.
    PushToTalk::shared = &p;
    // The failed attempt leaves a repeating timer on the clock, which the checks below see as
    // retrying().
    p.install();
    EXPECT_FALSE(p.tapInstalled());
    EXPECT_TRUE(p.retrying());
    EXPECT_TRUE(p.grabbedKeys().empty());
    // Each retry tries again and stays quiet; the timer is made once.
    for (int i = 0; i < 3; ++i) clock_.advance(PushToTalk::retryInterval);
    // Calling install() again while a retry is waiting must not add a second timer, so one entry
    // stays pending.
    p.install();
    EXPECT_FALSE(p.tapInstalled());
    EXPECT_EQ(clock_.pendingCount(), 1u);
    // The message after `<<` is evaluated only when the check fails, so front() is not called on
    // an empty log.
    EXPECT_TRUE(log_.empty()) << log_.front();
    PushToTalk::shared = nullptr;
  }
  // Each `p` is destroyed at the end of its round and must take its timer along, or the clock
  // would later call into a dead object.
  EXPECT_EQ(clock_.pendingCount(), 0u) << "the retry ends with its object";
}

}  // namespace
}  // namespace quindle::app
