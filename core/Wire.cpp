/*
 * Packs a JSON text and float samples into one length-prefixed byte string and reads such frames
 * back from a ByteSource. Writing checks both lengths before a byte is produced; reading takes
 * length, JSON, length, samples strictly in that order, since nothing but the lengths marks where
 * a part ends. An end of input inside a frame becomes EngineHelperError::closed().
 */
#include "core/Wire.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "core/EngineHelperError.h"
#include "platform/foundation/process/Pipe.h"

namespace quindle::core {

// Samples and lengths go on the wire as they lie in memory.
static_assert(std::endian::native == std::endian::little, "the wire format is little-endian");

namespace {

constexpr std::uint64_t kMaxField = std::numeric_limits<std::uint32_t>::max();
// Buffers grow by at most this much ahead of the bytes that have arrived.
constexpr std::size_t kGrowthStep = std::size_t{1} << 20;

// Must run before appendLength(), whose cast to 32 bits would silently drop the upper bits and
// leave a frame whose length disagrees with its content.
void checkLength(std::uint64_t length, const char* what) {
  if (length > kMaxField) {
    throw std::length_error(std::string("helper frame: ") + what + " of " + std::to_string(length) +
                            " bytes does not fit a 32-bit length");
  }
}

// Lowest byte first: 300 is 0x012C and goes out as 2C 01 00 00.
void appendLength(std::string& out, std::uint64_t length) {
  const auto v = static_cast<std::uint32_t>(length);
  const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                         static_cast<char>((v >> 16) & 0xFF), static_cast<char>((v >> 24) & 0xFF)};
  out.append(bytes, 4);
}

// Fills `data[0, size)` completely from the source.
void readFully(ByteSource& source, char* data, std::size_t size) {
  // A read may deliver fewer bytes than asked, so the loop moves on by what came.
  while (size > 0) {
    const std::size_t n = source.read(data, size);
    if (n == 0) throw EngineHelperError::closed();
    data += n;
    size -= n;
  }
}

// The bytes are unsigned so that values from 0x80 up are not sign-extended when widened.
std::uint32_t readLength(ByteSource& source) {
  unsigned char b[4];
  readFully(source, reinterpret_cast<char*>(b), 4);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

}  // namespace

std::size_t FdSource::read(void* data, std::size_t size) { return platform::process::readSome(fd_, data, size); }

namespace Wire {

std::string encode(std::string_view json, std::span<const float> audio) {
  const std::uint64_t audioBytes = static_cast<std::uint64_t>(audio.size()) * sizeof(float);
  checkLength(json.size(), "JSON part");
  checkLength(audioBytes, "audio part");
  std::string out;
  // The 8 covers the two length fields.
  out.reserve(8 + json.size() + audioBytes);
  appendLength(out, json.size());
  out.append(json);
  appendLength(out, audioBytes);
  if (!audio.empty()) out.append(reinterpret_cast<const char*>(audio.data()), audioBytes);
  return out;
}

void write(int fd, std::string_view json, std::span<const float> audio) {
  // The frame is complete before the first write, so a length_error leaves the pipe untouched.
  const std::string frame = encode(json, audio);
  platform::process::writeAll(fd, frame.data(), frame.size());
}

std::string readExactly(ByteSource& source, std::uint64_t count) {
  std::string out;
  while (out.size() < count) {
    const std::size_t held = out.size();
    // The buffer is extended by one step, then cut back to what arrived: a claimed 3 GiB on a
    // stream that ends after 10 bytes never asks for more than 10 bytes plus one step.
    const std::size_t step = static_cast<std::size_t>(std::min<std::uint64_t>(count - held, kGrowthStep));
    out.resize(held + step);
    const std::size_t n = source.read(out.data() + held, step);
    if (n == 0) throw EngineHelperError::closed();
    out.resize(held + n);
  }
  return out;
}

Frame readFrame(ByteSource& source) {
  Frame frame;
  const std::uint32_t jsonLength = readLength(source);
  frame.json = readExactly(source, jsonLength);
  const std::uint32_t audioBytes = readLength(source);
  // Read the samples straight into their vector, growing with what arrives; the 1 to 3 bytes of an
  // incomplete last sample are read and dropped.
  const std::size_t sampleCount = audioBytes / sizeof(float);
  // For 10 audio bytes this gives 2 samples and 8 bytes; the other 2 are still consumed at the
  // end, or the next frame would start in the wrong place.
  const std::size_t sampleBytes = sampleCount * sizeof(float);
  std::size_t held = 0;
  while (held < sampleBytes) {
    const std::size_t step = std::min(sampleBytes - held, kGrowthStep);
    // A short read can stop inside a sample, so the size is rounded up to whole floats. With 8
    // bytes due, the first pass makes room for 2 floats; if 5 bytes arrive, the next step of 3
    // fits without resizing.
    if (frame.samples.size() * sizeof(float) < held + step) {
      frame.samples.resize((held + step + sizeof(float) - 1) / sizeof(float));
    }
    // Fetched anew on each pass because resize() may have moved the samples.
    auto* base = reinterpret_cast<char*>(frame.samples.data());
    const std::size_t n = source.read(base + held, step);
    if (n == 0) throw EngineHelperError::closed();
    held += n;
  }
  frame.samples.resize(sampleCount);
  (void)readExactly(source, audioBytes - sampleBytes);
  return frame;
}

Frame readFrame(int fd) {
  FdSource source(fd);
  return readFrame(source);
}

}  // namespace Wire

}  // namespace quindle::core
