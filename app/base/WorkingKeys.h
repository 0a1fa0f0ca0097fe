// The keys the interface names, as they work on this desktop now: the hold key as its backend binds it (the
// key held alone that the setting names, the chord a desktop's shortcuts portal bound, or none, with the
// reason) and the hot key as bound (or none, with the reason). The key backends and the hold-key setting
// report here; KeyNames reads it wherever a text names the hold key or the hot key, and the windows and the
// field show their texts anew when it changes.
//
// Chords are kept in one spelling, English key names joined by "+": "Ctrl+Alt+Space", "Ctrl+Alt+.".
//
// Thread rules: set() and observe() on the main thread; get() from any thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "app/base/Subscription.h"

namespace quindle::app {

struct WorkingKeys {
  enum class Hold { rightCtrl, rightAlt, chord, none };

  Hold hold = Hold::rightCtrl;
  std::string holdChord;              // Hold::chord: the chord the desktop bound
  std::string holdWhy;                // Hold::none: why, a German interface text (translated where shown)
  std::string hotKey = "Ctrl+Alt+.";  // the hot key that works; empty: none
  std::string hotKeyWhy;              // no hot key: why, a German interface text

  [[nodiscard]] bool holdWorks() const { return hold != Hold::none; }
  [[nodiscard]] bool hotKeyWorks() const { return !hotKey.empty(); }

  friend bool operator==(const WorkingKeys&, const WorkingKeys&) = default;

  // The process's keys.
  [[nodiscard]] static WorkingKeys current();
  // Stores the keys and tells the observers when they changed.
  static void set(WorkingKeys keys);
  [[nodiscard]] static Subscription observe(std::function<void(const WorkingKeys&)> callback);
};

// A desktop's spelling of a chord ("CTRL+ALT+space", "<Control><Alt>space", "Control+Mod1+period",
// "Ctrl+Alt+Space") in the one spelling above; empty for an empty or unreadable text.
[[nodiscard]] std::string canonicalChord(std::string_view desktop);

}  // namespace quindle::app
