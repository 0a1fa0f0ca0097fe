// Loading must leave the weights where they lie, in their 16-bit form: the engine helper is restarted
// above 2000 MB, and a widened copy of the largest checkpoints would not fit under that.
#include <gtest/gtest.h>

#include <malloc.h>

#include <cstdint>
#include <filesystem>

#include "platform/ml/Model.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "tests/support/WhisperCheckpoints.h"

#if defined(__SANITIZE_ADDRESS__)
#define QUINDLE_HEAP_FROM_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUINDLE_HEAP_FROM_SANITIZER 1
#endif
#endif
#ifdef QUINDLE_HEAP_FROM_SANITIZER
// The sanitizer's allocator serves the heap then; its runtime answers for it (the header is not
// installed with every compiler).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace quindle::platform::ml::whisper {
namespace {

// Bytes the process holds on the heap now, large blocks included.
std::int64_t heapInUse() {
#ifdef QUINDLE_HEAP_FROM_SANITIZER
  return static_cast<std::int64_t>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 m = ::mallinfo2();
  return static_cast<std::int64_t>(m.uordblks + m.hblkhd);
#endif
}

TEST(WeightStorage, LoadingTheNetworksCopiesNoWeights) {
  testsupport::TempFolder temp;
  generateCheckpoint(presetCheckpoint("tiny"), 1, temp.path() / "checkpoint");
  importCheckpoint(temp.path() / "checkpoint", temp.path() / "models");
  const auto weightBytes = static_cast<std::int64_t>(std::filesystem::file_size(temp.path() / "checkpoint" / "model.safetensors"));

  for (const char* name : {"AudioEncoder", "TextDecoder", "TextDecoderContextPrefill"}) {
    SCOPED_TRACE(name);
    const std::int64_t before = heapInUse();
    const auto model = loadModel(temp.path() / "models" / (std::string(name) + ".mlmodelc"));
    const std::int64_t grown = heapInUse() - before;
    // A copy of the 16-bit weights would add about `weightBytes`, a widened one twice that; what a
    // network may keep of its own (shapes, names, small tables) stays far below either.
    EXPECT_LT(grown, weightBytes / 20) << grown << " heap bytes after loading, weights " << weightBytes;
    ::testing::Test::RecordProperty(std::string(name) + "_heap_bytes", std::to_string(grown));
  }
}

}  // namespace
}  // namespace quindle::platform::ml::whisper
