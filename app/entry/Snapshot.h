// The hidden modes of the application (app/selftest/): started with a self-test or picture variable, it
// runs the first mode whose variables are complete, in the order history, pages, window, file, pictures,
// and ends the process with that mode's status, its output flushed; otherwise nothing happens.
// - TARNWICK_HISTORYTEST with TARNWICK_HISTORY_ROOT: the history test (status 1 when a check failed);
// - TARNWICK_PAGESTEST with TARNWICK_PAGES_ROOT: the pages test (status 1 when there is no page);
// - TARNWICK_WINDOWTEST: the window test, with the countdown pictures into TARNWICK_COUNTDOWN_DIR;
// - TARNWICK_FILETEST=<file>: the file test;
// - TARNWICK_SNAPSHOT=<folder>: the documentation pictures (TARNWICK_THEME, TARNWICK_SNAPSHOT_JSON,
//   TARNWICK_APPEARANCE=light|dark, TARNWICK_SNAPSHOT_SCREEN=<width>x<height>); status 2 for a value of
//   neither form.
#pragma once

namespace quindle::platform::defaults {
class SettingsStore;
}

namespace quindle::app {

class Settings;
class Scheduler;

namespace Snapshot {

// Returns only when no mode is asked for. Needs a QApplication; never runs in the engine helper's role.
void runIfRequested(Settings& settings, platform::defaults::SettingsStore& defaults, Scheduler& scheduler);

}  // namespace Snapshot
}  // namespace quindle::app
