/*
 * Launches the waiting shell first and quits second, and skips whichever of the two callbacks is
 * unset.
 */
#include "app/windows/settings/AppRelaunch.h"

namespace quindle::app::AppRelaunch {

void now(const SettingsServices& services) {
  if (services.launch) (void)services.launch("/bin/sh", {"-c", std::string(kCommand), services.executable});
  if (services.quit) services.quit();
}

}  // namespace quindle::app::AppRelaunch
