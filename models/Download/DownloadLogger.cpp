/*
 * Creates the logger on the first call and returns it again afterwards.
 */
#include "models/Download/DownloadLogger.h"

namespace quindle::models {

const AppLogger& downloadLogger() {
  static const AppLogger logger("DownloadUtils");
  return logger;
}

}  // namespace quindle::models
