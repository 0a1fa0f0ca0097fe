/*
 * Picks the mode by checking environment variables from top to bottom and returning at the first
 * match, so the order of the checks is the order of precedence.
 */
#include "app/selftest/SelfTestMode.h"

namespace quindle::app {

SelfTestMode chooseSelfTestMode(const EnvironmentLookup& environment) {
  const auto present = [&](const char* name) { return environment(name) != nullptr; };
  const auto named = [&](const char* name) {
    const char* value = environment(name);
    return value != nullptr && *value != '\0';
  };
  // A test variable without its root folder does not stop the search: TARNWICK_HISTORYTEST alone
  // falls through, and the later checks decide.
  if (present("TARNWICK_HISTORYTEST") && present("TARNWICK_HISTORY_ROOT")) return SelfTestMode::history;
  if (present("TARNWICK_PAGESTEST") && present("TARNWICK_PAGES_ROOT")) return SelfTestMode::pages;
  if (present("TARNWICK_WINDOWTEST")) return SelfTestMode::window;
  if (named("TARNWICK_FILETEST")) return SelfTestMode::file;
  if (named("TARNWICK_SNAPSHOT")) return SelfTestMode::snapshot;
  return SelfTestMode::none;
}

}  // namespace quindle::app
