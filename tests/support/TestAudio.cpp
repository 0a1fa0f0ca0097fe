#include "tests/support/TestAudio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>

namespace quindle::testsupport {
namespace {

void fillNoise(float* out, std::size_t count, float rms, std::uint32_t seed, bool add) {
  std::mt19937 gen(seed);
  // Uniform noise on [-a, a] has an RMS of a / sqrt(3).
  const float a = rms * std::sqrt(3.0F);
  std::uniform_real_distribution<float> dist(-a, a);
  for (std::size_t i = 0; i < count; ++i) {
    const float v = rms > 0 ? dist(gen) : 0.0F;
    out[i] = add ? out[i] + v : v;
  }
}

std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
         static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}
std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

}  // namespace

std::vector<float> noiseFloor(std::size_t count, float rms, std::uint32_t seed) {
  std::vector<float> out(count);
  fillNoise(out.data(), count, rms, seed, false);
  return out;
}

void addTone(std::vector<float>& samples, std::size_t start, std::size_t length, float rms) {
  const std::size_t end = std::min(samples.size(), start + length);
  const double amplitude = static_cast<double>(rms) * std::numbers::sqrt2;
  for (std::size_t i = start; i < end; ++i) {
    samples[i] += static_cast<float>(amplitude *
                                     std::sin(2.0 * std::numbers::pi * 500.0 * static_cast<double>(i - start) / kRate));
  }
}

void addNoise(std::vector<float>& samples, std::size_t start, std::size_t length, float rms, std::uint32_t seed) {
  if (start >= samples.size()) return;
  fillNoise(samples.data() + start, std::min(length, samples.size() - start), rms, seed, true);
}

float rms(const float* samples, std::size_t count) {
  double sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return count == 0 ? 0.0F : static_cast<float>(std::sqrt(sum / static_cast<double>(count)));
}

std::vector<float> readWav16(const std::filesystem::path& path, int* sampleRate) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path.string());
  const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
    throw std::runtime_error(path.string() + " is not a RIFF WAVE file");
  }
  bool haveFormat = false;
  std::size_t pos = 12;
  while (pos + 8 <= bytes.size()) {
    const unsigned char* chunk = bytes.data() + pos;
    const std::size_t size = le32(chunk + 4);
    const std::size_t body = pos + 8;
    if (body + size > bytes.size()) throw std::runtime_error(path.string() + ": chunk runs past the end");
    if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16) {
      const unsigned char* f = bytes.data() + body;
      if (le16(f) != 1 || le16(f + 2) != 1 || le16(f + 14) != 16) {
        throw std::runtime_error(path.string() + ": only mono 16-bit PCM is read");
      }
      if (sampleRate != nullptr) *sampleRate = static_cast<int>(le32(f + 4));
      haveFormat = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!haveFormat) throw std::runtime_error(path.string() + ": data before fmt");
      std::vector<float> out(size / 2);
      for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<float>(static_cast<std::int16_t>(le16(bytes.data() + body + 2 * i))) / 32768.0F;
      }
      return out;
    }
    pos = body + size + (size & 1);
  }
  throw std::runtime_error(path.string() + ": no data chunk");
}

}  // namespace quindle::testsupport
