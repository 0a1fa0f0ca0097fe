// Frames and helper messages from an untrusted stream: every input must end in frames, a decoding
// error or `closed` -- never a crash, a hang or a huge allocation.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <exception>
#include <string>

#include "core/EngineHelperError.h"
#include "core/EngineReply.h"
#include "core/EngineRequest.h"
#include "core/Wire.h"
#include "platform/foundation/json/Json.h"

namespace {

class MemorySource final : public quindle::core::ByteSource {
 public:
  MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::size_t read(void* out, std::size_t max) override {
    // Odd-sized pieces, as pipes deliver them.
    const std::size_t n = std::min({max, size_ - pos_, std::size_t{7}});
    if (n == 0) return 0;
    std::memcpy(out, data_ + pos_, n);
    pos_ += n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

template <class T>
void tryDecode(const std::string& json) {
  try {
    const T value = quindle::platform::json::decode<T>(json);
    // What decodes must encode and decode to the same text again.
    const std::string text = quindle::platform::json::encode(value);
    const std::string again = quindle::platform::json::encode(quindle::platform::json::decode<T>(text));
    if (text != again) __builtin_trap();
  } catch (const quindle::platform::json::DecodingError&) {
  } catch (const quindle::platform::json::EncodingError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace core = quindle::core;
  MemorySource source(data, size);
  for (int frames = 0; frames < 64; ++frames) {
    core::Wire::Frame frame;
    try {
      frame = core::Wire::readFrame(source);
    } catch (const core::EngineHelperError& e) {
      if (e.kind() != core::EngineHelperError::Kind::closed) __builtin_trap();
      break;
    }
    tryDecode<core::EngineRequest>(frame.json);
    tryDecode<core::EngineReply>(frame.json);
    // A frame read back from its own encoding is the same frame.
    const std::string bytes = core::Wire::encode(frame.json, frame.samples);
    MemorySource again(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    const auto copy = core::Wire::readFrame(again);
    if (copy.json != frame.json || copy.samples.size() != frame.samples.size() ||
        (!frame.samples.empty() &&
         std::memcmp(copy.samples.data(), frame.samples.data(), frame.samples.size() * sizeof(float)) != 0)) {
      __builtin_trap();
    }
  }
  return 0;
}
