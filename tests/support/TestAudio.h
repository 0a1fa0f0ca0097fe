// Seeded synthetic audio for tests: a noise floor, tone bursts and noise bursts at a chosen loudness and
// position, so that loudness-driven code can be tested window by window without stored recordings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace quindle::testsupport {

inline constexpr std::size_t kRate = 16000;
inline constexpr std::size_t kWin = 320;  // one 20 ms window at 16 kHz

// `count` samples of uniform noise whose expected root mean square is `rms` (0 gives digital silence).
std::vector<float> noiseFloor(std::size_t count, float rms, std::uint32_t seed);

// Adds a 500 Hz sine of the given RMS to [start, start + length). 500 Hz fits whole periods into every
// 320-sample window, so each window that the burst fills completely has that RMS exactly.
void addTone(std::vector<float>& samples, std::size_t start, std::size_t length, float rms);

// Adds uniform noise of the given expected RMS to [start, start + length).
void addNoise(std::vector<float>& samples, std::size_t start, std::size_t length, float rms, std::uint32_t seed);

// Root mean square of a range of samples.
float rms(const float* samples, std::size_t count);

// Reads a mono 16-bit PCM WAV file as floats in [-1, 1); throws std::runtime_error naming the problem.
std::vector<float> readWav16(const std::filesystem::path& path, int* sampleRate = nullptr);

}  // namespace quindle::testsupport
