// Loading must keep the weights in a 16-bit form and never hold two copies: the engine helper is
// restarted above 2000 MB, and a widened or doubled copy of the largest checkpoints would not fit
// under that. The decoder moves the weights every step streams into huge pages outside the heap and
// lets go of the mapped pages; the encoder repacks its own once into the matrix kernels' 16-bit layout
// and lets go of the mapped pages.
#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "platform/foundation/system/SystemInfo.h"
#include "platform/ml/FeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/PackedCopy.h"
#include "platform/ml/Safetensors.h"
#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/ref/RefKernels.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "platform/ml/whisper/WhisperWeights.h"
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
  const auto weightBytes =
      static_cast<std::int64_t>(std::filesystem::file_size(temp.path() / "checkpoint" / "model.safetensors"));

  std::int64_t encoderBytes = 0;
  const auto checkpoint = Safetensors::open(temp.path() / "checkpoint" / "model.safetensors");
  for (const auto& [tensorName, tensor] : checkpoint->tensors()) {
    if (tensorName.find("encoder.") != std::string::npos) {
      encoderBytes += static_cast<std::int64_t>(tensor.byteCount);
    }
  }
  ASSERT_GT(encoderBytes, 0);

  for (const char* name : {"AudioEncoder", "TextDecoder", "TextDecoderContextPrefill"}) {
    SCOPED_TRACE(name);
    const bool repacks = std::string(name) == "AudioEncoder";
    const std::int64_t before = heapInUse();
    const auto model = loadModel(temp.path() / "models" / (std::string(name) + ".mlmodelc"));
    const std::int64_t grown = heapInUse() - before;
    // A copy of the 16-bit weights would add about `weightBytes`, a widened one twice that; what a
    // network may keep of its own (shapes, names, small tables) stays far below either. The encoder's
    // one repacked 16-bit copy of its own tensors is allowed, a widened or second copy is not.
    const std::int64_t allowed = weightBytes / 20 + (repacks ? encoderBytes : 0);
    EXPECT_LT(grown, allowed) << grown << " heap bytes after loading, weights " << weightBytes << ", encoder "
                              << encoderBytes;
    ::testing::Test::RecordProperty(std::string(name) + "_heap_bytes", std::to_string(grown));
  }
}

TEST(WeightStorage, TheEightBitEncoderOnInt8ProductsHoldsOneByteAWeight) {
  if (!kernels::int8ProductsAvailable()) GTEST_SKIP() << "this processor or system offers no int8 products";
  testsupport::TempFolder temp;
  generateCheckpoint(presetCheckpoint("tiny"), 1, temp.path() / "checkpoint");
  importCheckpoint(temp.path() / "checkpoint", temp.path() / "models", "int8");
  std::int64_t encoderBytes = 0;
  const auto checkpoint = Safetensors::open(temp.path() / "checkpoint" / "model.safetensors");
  for (const auto& [tensorName, tensor] : checkpoint->tensors())
    if (tensorName.find("encoder.") != std::string::npos) encoderBytes += static_cast<std::int64_t>(tensor.byteCount);
  // The packed weights live in memory of their own outside the heap, so the process's private memory is
  // what grows. A first load makes what every load of these shapes shares (the products' compiled code) and
  // stores the quantized weights beside the model; a load that finds that copy uses it where the file is
  // mapped and makes it its own only at its first product, along with its prediction's working memory. So
  // the copy is removed first: the load measured quantizes every weight itself, as a first load does.
  const auto folder = temp.path() / "models" / "AudioEncoder.mlmodelc";
  (void)loadModel(folder);
  std::filesystem::remove(folder / kPackedCopyFileName);
  const auto before = system::footprintBytes();
  ASSERT_TRUE(before.has_value());
  const auto model = loadModel(folder);
  const std::int64_t grown =
      static_cast<std::int64_t>(system::footprintBytes().value_or(0)) - static_cast<std::int64_t>(*before);
  // Quantized per channel from the 16-bit tensors: half their bytes, plus a scale per channel and the
  // widened biases and norms. Keeping the 16-bit copy as well, or a second 8-bit one, passes the bound.
  EXPECT_LT(grown, encoderBytes * 6 / 10) << grown << " bytes for " << encoderBytes << " encoder bytes";
  EXPECT_GT(grown, encoderBytes * 4 / 10) << grown << " bytes for " << encoderBytes << " encoder bytes";
  ::testing::Test::RecordProperty("AudioEncoder_int8_heap_bytes", std::to_string(grown));
}

// The store packs the matrices a step streams one after another into large buffers (huge pages cover
// them, where a buffer per matrix of a few hundred kilobytes stayed in small pages), each on its own cache
// line; one larger than half a buffer gets its own. None may overlap another, and all stay writable.
TEST(WeightStorage, TheStorePacksMatricesOnCacheLinesWithoutOverlap) {
  WeightStore store;
  const std::size_t sizes[] = {262144, 1, 100, 64, 65, 1638400, 20u << 20, 6553600, 3, 16u << 20, 5000000, 777};
  std::vector<std::pair<std::uintptr_t, std::size_t>> spans;
  for (std::size_t i = 0; i < std::size(sizes); ++i) {
    auto* p = static_cast<unsigned char*>(store.allocate(sizes[i]));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 64, 0u) << "allocation " << i;
    std::memset(p, static_cast<int>(i + 1), sizes[i]);
    spans.emplace_back(reinterpret_cast<std::uintptr_t>(p), sizes[i]);
  }
  // Small matrices follow one another in one buffer.
  EXPECT_EQ(spans[1].first, spans[0].first + 262144);
  EXPECT_EQ(spans[2].first, spans[1].first + 64);
  for (std::size_t i = 0; i < spans.size(); ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(spans[i].first);
    EXPECT_EQ(p[0], i + 1) << "allocation " << i << " was overwritten";
    EXPECT_EQ(p[spans[i].second - 1], i + 1) << "allocation " << i << " was overwritten";
  }
  std::sort(spans.begin(), spans.end());
  for (std::size_t i = 1; i < spans.size(); ++i) EXPECT_GE(spans[i].first, spans[i - 1].first + spans[i - 1].second);
}

// Head h's query, key and value rows follow one another in the stacked matrix, each row exactly as read;
// the key has no bias. The 8-bit form's three matrices, made one after another, are rearranged where
// they lie rather than copied.
TEST(WeightStorage, StackedHeadsHoldEachHeadsQueryKeyAndValueRowsTogether) {
  testsupport::TempFolder temp;
  const CheckpointConfig config = presetCheckpoint("tiny");
  generateCheckpoint(config, 1, temp.path() / "checkpoint");
  const int D = config.dModel, H = config.decoderHeads, hd = D / H;
  for (const WeightForm form : {WeightForm::float16, WeightForm::int8}) {
    SCOPED_TRACE(form == WeightForm::int8 ? "8-bit" : "16-bit");
    WeightReader r(Safetensors::open(temp.path() / "checkpoint" / "model.safetensors"), "model.", form, 64);
    Attention a = r.attention("decoder.layers.0.self_attn", D);
    const Attention read = r.attention("decoder.layers.0.self_attn", D);
    const void* first = a.q.w.data;
    const Linear stacked = r.stackedHeads(a, H);
    ASSERT_EQ(stacked.w.rows, 3 * D);
    ASSERT_EQ(stacked.bias.size(), static_cast<std::size_t>(3 * D));
    EXPECT_EQ(a.q.w.data, nullptr);
    if (form == WeightForm::int8) EXPECT_EQ(stacked.w.data, first);
    const Linear* parts[] = {&read.q, &read.k, &read.v};
    int wrong = 0;
    for (int h = 0; h < H; ++h)
      for (int i = 0; i < 3; ++i)
        for (int row = 0; row < hd; ++row) {
          const int at = (3 * h + i) * hd + row, from = h * hd + row;
          const float bias = parts[i]->bias.empty() ? 0.0f : parts[i]->bias[static_cast<std::size_t>(from)];
          wrong += stacked.bias[static_cast<std::size_t>(at)] != bias;
          for (int c = 0; c < D; ++c)
            wrong += kernels::ref::weightAt(stacked.w, at, c) != kernels::ref::weightAt(parts[i]->w, from, c);
        }
    EXPECT_EQ(wrong, 0);
  }
}

TEST(WeightStorage, StackedHeadsRefuseRowsThatDoNotSplitIntoHeads) {
  testsupport::TempFolder temp;
  const CheckpointConfig config = presetCheckpoint("tiny");
  generateCheckpoint(config, 1, temp.path() / "checkpoint");
  WeightReader r(Safetensors::open(temp.path() / "checkpoint" / "model.safetensors"), "model.");
  Attention a = r.attention("decoder.layers.0.self_attn", config.dModel);
  try {
    (void)r.stackedHeads(a, 7);
    FAIL() << "no error";
  } catch (const ModelError& e) {
    EXPECT_NE(std::string(e.what()).find("do not split into 7 heads"), std::string::npos) << e.what();
  }
  Attention other = r.attention("decoder.layers.0.self_attn", config.dModel);
  other.k.w.cols -= 1;
  EXPECT_THROW((void)r.stackedHeads(other, config.decoderHeads), ModelError);
}

}  // namespace
}  // namespace quindle::platform::ml::whisper
