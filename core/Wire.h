// The frame layout on the engine helper's pipes. Every message in either direction is one frame:
//
//   offset 0      4 bytes  J, unsigned little-endian: length of the JSON part
//   offset 4      J bytes  the JSON text of one EngineRequest or EngineReply
//   offset 4+J    4 bytes  A, unsigned little-endian: byte count of the audio part
//   offset 8+J    A bytes  samples as little-endian 32-bit floats (16 kHz mono)
//
// A reader turns the audio part into floor(A / 4) samples. The functions hold no state and block;
// callers make sure one exchange at a time uses a pair of pipes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::core {

// Where frames are read from: an open descriptor in the program, any byte stream in tests.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Reads at most `size` bytes into `data`; 0 means end of input. Throws on a read error.
  virtual std::size_t read(void* data, std::size_t size) = 0;
};

// Reads from a file descriptor (a pipe end); does not own it.
class FdSource final : public ByteSource {
 public:
  explicit FdSource(int fd) : fd_(fd) {}
  std::size_t read(void* data, std::size_t size) override;

 private:
  int fd_;
};

namespace Wire {

struct Frame {
  std::string json;
  std::vector<float> samples;
};

// The frame's bytes. Throws std::length_error when the JSON or the audio is too long for its 32-bit
// length field (4 GiB); nothing can be written for such a message without breaking the stream.
[[nodiscard]] std::string encode(std::string_view json, std::span<const float> audio);

// Writes one frame with one write call. Throws std::length_error as `encode`, and the pipe's write
// error (std::system_error) unchanged.
void write(int fd, std::string_view json, std::span<const float> audio);

// Reads exactly `count` bytes; short reads continue. Throws EngineHelperError::closed() when the input
// ends first. Memory grows with the bytes that actually arrive, so a corrupt length near 4 GiB on a
// short stream allocates little before the stream ends.
[[nodiscard]] std::string readExactly(ByteSource& source, std::uint64_t count);

// Reads one whole frame. Throws EngineHelperError::closed() when the input ends anywhere inside it
// (the partial frame is dropped), and the source's read error unchanged.
[[nodiscard]] Frame readFrame(ByteSource& source);
[[nodiscard]] Frame readFrame(int fd);

}  // namespace Wire

}  // namespace quindle::core
