// The texts that tell the user which keys to use, built from the keys that work now (WorkingKeys): a key
// that is not set is left out of a text that invites pressing it, or named as not set with the reason.
// The keys are named by KeyNames in the interface language. Main thread (reads WorkingKeys).
#pragma once

#include <string>

namespace quindle::app::KeyHints {

// The idle field and the small bar: how to start a dictation.
[[nodiscard]] std::string idleField();
// The main window's dictation area when ready: the hot key for long dictations, the hold key for short ones.
[[nodiscard]] std::string dictationArea();
// The field while a recording started by the hot key or a click runs.
[[nodiscard]] std::string recording();
// The settings, under the hold-key choice: what holds and what starts on this desktop now.
[[nodiscard]] std::string settingsLine();

}  // namespace quindle::app::KeyHints
