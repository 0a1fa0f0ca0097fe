// What a quit does with the work under way, after the event loop ended and before the controller goes: a
// conversion is given a bounded time to bring its text into the history (a second quit ends the wait),
// and the model download ends at once, to be resumed by the next start. Main thread.
#pragma once

#include <chrono>

namespace quindle::app {

struct LaunchServices;

// Long enough for a minute's dictation on a slow processor, short of what a logout waits for a program.
inline constexpr std::chrono::seconds kConversionAtQuit{30};

// Runs the loop again until no conversion is under way, at most `bound`; says in the log what it waited
// for and how it ended. A conversion that outlasts it is converted at the next start, and its engine helper
// is stopped, so that the quit ends.
void finishConversionBeforeQuit(LaunchServices& services, std::chrono::milliseconds bound = kConversionAtQuit);

// Ends the model download under way, if any.
void stopDownloadAtQuit(LaunchServices& services);

}  // namespace quindle::app
