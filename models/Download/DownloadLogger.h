// The one logger of the download code ("DownloadUtils"), shared by its files.
#pragma once

#include "models/AppLogger.h"

namespace quindle::models {

[[nodiscard]] const AppLogger& downloadLogger();

}  // namespace quindle::models
