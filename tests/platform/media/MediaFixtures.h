// Media fixtures made at run time: a temporary folder, WAV files written byte by byte (so headers can be
// made to lie), files encoded by the ffmpeg command, and a tone generator.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace quindle::testing::media {

class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quindle-media-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] std::filesystem::path operator/(const std::string& name) const { return path_ / name; }
  [[nodiscard]] const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

inline void putU32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
inline void putU16(std::string& out, std::uint16_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>(v >> 8);
}

struct WavHeader {
  std::uint32_t sampleRate = 16000;
  std::uint16_t channels = 1;
  std::uint16_t bitsPerSample = 16;    // 16: PCM integers; 32: IEEE float
  std::int64_t dataSizeOverride = -1;  // the data chunk size written in the header, when not the real one
};

// A RIFF/WAVE file holding interleaved samples as 16-bit integers (rounded, clipped) or 32-bit floats.
inline std::string wavBytes(const std::vector<float>& interleaved, WavHeader h) {
  std::string data;
  for (const float v : interleaved) {
    if (h.bitsPerSample == 16) {
      const long q = std::lround(std::clamp(v, -1.0f, 32767.0f / 32768.0f) * 32768.0f);
      putU16(data, static_cast<std::uint16_t>(static_cast<std::int16_t>(q)));
    } else {
      std::uint32_t bits;
      std::memcpy(&bits, &v, 4);
      putU32(data, bits);
    }
  }
  const std::uint32_t dataSize = h.dataSizeOverride >= 0 ? static_cast<std::uint32_t>(h.dataSizeOverride)
                                                         : static_cast<std::uint32_t>(data.size());
  const std::uint16_t blockAlign = static_cast<std::uint16_t>(h.channels * h.bitsPerSample / 8);
  std::string out = "RIFF";
  putU32(out, 36 + dataSize);
  out += "WAVEfmt ";
  putU32(out, 16);
  putU16(out, h.bitsPerSample == 16 ? 1 : 3);
  putU16(out, h.channels);
  putU32(out, h.sampleRate);
  putU32(out, h.sampleRate * blockAlign);
  putU16(out, blockAlign);
  putU16(out, h.bitsPerSample);
  out += "data";
  putU32(out, dataSize);
  return out + data;
}

inline void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void writeWav(const std::filesystem::path& path, const std::vector<float>& interleaved, WavHeader header) {
  writeBytes(path, wavBytes(interleaved, header));
}

// `seconds` of a sine per channel (channel c at frequency × (c + 1)), interleaved.
inline std::vector<float> tone(double seconds, int rate, int channels, double frequency = 440.0,
                               float amplitude = 0.5f) {
  const auto frames = static_cast<std::size_t>(std::llround(seconds * rate));
  std::vector<float> out(frames * static_cast<std::size_t>(channels));
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      out[i * channels + c] =
          amplitude * static_cast<float>(std::sin(2.0 * M_PI * frequency * (c + 1) * static_cast<double>(i) / rate));
    }
  }
  return out;
}

inline std::vector<float> noise(std::size_t count, float amplitude, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> out(count);
  for (auto& v : out) v = dist(rng);
  return out;
}

// Runs the ffmpeg command with the given arguments (quiet, overwriting); true on success.
inline bool ffmpeg(const std::string& arguments) {
  const std::string command = "ffmpeg -nostdin -hide_banner -loglevel error -y " + arguments + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// Encodes `seconds` of a 440 Hz tone of amplitude 0.25 in every channel at `rate` into `path`; extra
// arguments pick the codec.
inline void encodeTone(const std::filesystem::path& path, double seconds, int rate, int channels,
                       const std::string& codecArguments) {
  std::string expressions;
  for (int c = 0; c < channels; ++c) expressions += std::string(c == 0 ? "" : "|") + "0.25*sin(2*PI*440*t)";
  const std::string source =
      "-f lavfi -i \"aevalsrc=" + expressions + ":s=" + std::to_string(rate) + ":d=" + std::to_string(seconds) + "\"";
  ASSERT_TRUE(ffmpeg(source + " -t " + std::to_string(seconds) + " " + codecArguments + " \"" + path.string() + "\""))
      << "ffmpeg could not make " << path;
}

inline float rmsOf(const float* x, std::size_t n) {
  double s = 0;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<double>(x[i]) * x[i];
  return n == 0 ? 0.0f : static_cast<float>(std::sqrt(s / static_cast<double>(n)));
}

}  // namespace quindle::testing::media
