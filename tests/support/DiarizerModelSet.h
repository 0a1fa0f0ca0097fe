// Diarizer model sets for tests, written into a models folder as a complete, trusted cache: the tiny
// generated preset (every input and output size of the real networks, narrow layers), and the community-1
// checkpoint fixture imported as a user's import puts it, balanced to hear two voices.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace quindle::testsupport {

// Writes modelsDirectory/speaker-diarization with the four models, "plda-parameters.json" and the
// revision marker; gives the repository folder.
std::filesystem::path writeTinyDiarizerSet(const std::filesystem::path& modelsDirectory, std::uint64_t seed = 1);

// Imports the community-1 checkpoint fixture (QUINDLE_TEST_DIARIZER: the real architectures and formats,
// random weights, PLDA arrays of `seed`) into modelsDirectory/speaker-diarization, then moves its
// segmentation's classifier biases so that the two one-speaker classes take the frames of `samples` about
// half and half (conversationalShift): unbalanced, random weights hear one local speaker everywhere. Gives
// the repository folder, or nullopt with `why` filled when the fixture is not there. Throws what the
// import throws.
std::optional<std::filesystem::path> installBalancedCommunitySet(const std::filesystem::path& modelsDirectory,
                                                                 std::span<const float> samples, std::string& why,
                                                                 std::uint64_t seed = 11);

}  // namespace quindle::testsupport
