// A diarizer model set that tells two "voices" apart by pitch, for known-answer tests of the whole road:
// the segmentation calls a frame with 300 Hz energy local speaker 0 and one with 1200 Hz energy local
// speaker 1, the filter bank measures the two bands, the embedding points one band's frames one way and
// the other's the opposite way, and the PLDA transform scales. Same features and shapes as the real
// networks, no weights.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace quindle::testsupport {

inline constexpr double kLowToneHz = 300;
inline constexpr double kHighToneHz = 1200;

// Registers the four "tone-…" architectures (again is harmless).
void registerToneArchitectures();

// Writes modelsDirectory/speaker-diarization with the tone models, "plda-parameters.json" and the
// pinned revision marker, so the cache is complete; gives the repository folder.
std::filesystem::path writeToneDiarizerSet(const std::filesystem::path& modelsDirectory);

// One turn of a tone recording.
struct ToneTurn {
  double hz = 0;  // 0: silence
  double seconds = 0;
};

// 16 kHz samples of the turns in order, each tone at amplitude 0.5.
std::vector<float> toneRecording(const std::vector<ToneTurn>& turns);

}  // namespace quindle::testsupport
