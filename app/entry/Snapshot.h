// The hidden modes of the application: started with a self-test or picture variable, it runs what exists of
// them on the main thread of the Qt application and ends the process; otherwise nothing happens.
// - TARNWICK_SNAPSHOT=<folder>: the documentation pictures (the floating field's and the target picker's).
// - TARNWICK_WINDOWTEST: the floating field's click test, the target picker's key test, its countdown pictures into
// TARNWICK_COUNTDOWN_DIR
//   when that is set, and the hold key's logic test; each prints its "[windowtest] " lines.
// - TARNWICK_FILETEST, TARNWICK_HISTORYTEST, TARNWICK_PAGESTEST: not built yet; said so on standard error,
//   exit status 2.
#pragma once

namespace quindle::platform::defaults {
class UserDefaults;
}

namespace quindle::app {

class Settings;
class Scheduler;

namespace Snapshot {

// Returns only when no mode is asked for. Needs a QApplication.
void runIfRequested(Settings& settings, platform::defaults::UserDefaults& defaults, Scheduler& scheduler);

}  // namespace Snapshot
}  // namespace quindle::app
