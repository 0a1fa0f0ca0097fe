// Starting the application again: a detached shell waits a second (until this instance has let go of its
// single-instance lock) and then executes the program anew; this instance ends through its normal
// termination meanwhile. Main thread only.
#pragma once

#include <string>
#include <string_view>

#include "app/windows/settings/SettingsServices.h"

namespace quindle::app::AppRelaunch {

// The shell command; the shell receives the executable as $0.
inline constexpr std::string_view kCommand = "sleep 1; exec \"$0\"";

// Starts "/bin/sh" with "-c", kCommand and the executable, then quits. A shell that cannot be started
// does not stop the quitting: the application then ends without starting again.
void now(const SettingsServices& services);

}  // namespace quindle::app::AppRelaunch
