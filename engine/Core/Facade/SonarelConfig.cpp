/*
 * Resolves the configuration's logging and start-up switches into plain values.
 */
#include "engine/Core/Facade/SonarelConfig.h"

namespace quindle::engine {

Logging::LogLevel engineLogLevel(const SonarelConfig& config) noexcept {
  return config.verbose ? config.logLevel : Logging::LogLevel::none;
}

bool prewarmsAtConstruction(const SonarelConfig& config) noexcept { return config.prewarm.value_or(false); }

bool loadsAtConstruction(const SonarelConfig& config) noexcept {
  // An explicit false wins even with a folder given; when `load` is absent, an empty folder string
  // still counts as given.
  return config.load.value_or(config.modelFolder.has_value());
}

}  // namespace quindle::engine
