#pragma once
// The facade's model lifecycle.
#include <string>

namespace quindle::engine {

enum class ModelState { unloading, unloaded, loading, loaded, prewarming, prewarmed, downloading, downloaded };

/// "Unloading", "Unloaded", "Loading", "Loaded", "Specializing", "Specialized", "Downloading", and again
/// "Downloading" for `downloaded`.
[[nodiscard]] std::string description(ModelState state);

}  // namespace quindle::engine
