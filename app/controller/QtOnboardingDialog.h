// The question whether finished texts are pasted by themselves, as a modal Qt message box in front of
// every other window. Main thread only.
#pragma once

#include "app/controller/DictationController.h"

namespace quindle::app {

// True when the first button was chosen; closing the box counts as the second.
[[nodiscard]] bool askOnboardingWithQt(const OnboardingQuestion& question);

}  // namespace quindle::app
