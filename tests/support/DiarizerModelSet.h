// A generated diarizer model set for tests: the tiny preset (every input and output size of the real
// networks, narrow layers) written into a models folder as a complete, trusted cache.
#pragma once

#include <cstdint>
#include <filesystem>

namespace quindle::testsupport {

// Writes modelsDirectory/speaker-diarization with the four models, "plda-parameters.json" and the
// revision marker; gives the repository folder.
std::filesystem::path writeTinyDiarizerSet(const std::filesystem::path& modelsDirectory, std::uint64_t seed = 1);

}  // namespace quindle::testsupport
