// The Whisper networks on a generated base-size checkpoint (random weights, written to a temporary folder
// on first use). Counters, all measured in this run:
//   x_realtime   30 s windows encoded per second of work (above 1: faster than the audio plays)
//   tokens/s     decoder steps per second with a full 224-position cache
//   allocs/step, bytes/step   heap allocations a decoder step makes in steady state. BM_DecoderStep
//                predicts into a dictionary and output arrays the caller keeps (as the decoding loop
//                does; expected 0); BM_DecoderStepNewOutputs takes a new output provider at every step
//                (the form that returns one), for comparison in the same run.
// The "reference" variants run the plain-loop kernels, so fast/reference is the kernels' gain.
//   BM_EncoderAttention  one layer's self-attention of a large-v3-turbo window (1500 frames, 20 heads of
//                        64) from fp32 queries, keys and values: the attention kernel with its packing;
//                        BM_EncoderAttentionProducts the same on per-block bf16 library products and a
//                        row softmax (the encoder's former form), for the ratio in one run.
//   BM_EncoderAttentionInt8  the 8-bit form's attention of one head of the same window (1500 frames, 64
//                        wide) on the calling thread: its packing, then every query row; of_peak is its share
//                        of the int8 product peak measured in the same run, on one thread.
//   BM_RowProductInt8/0 and /1  a one-row product with an 8-bit weight in cache, its input widened or
//                        rounded to 8 bits: the integer products' gain where memory is not the limit.
//   BM_PoolStages/<threads>  37 stages of 8 empty indices handed over in one loop, as a base decoder
//                        step's stages are: what the meetings alone cost, per stage (us/stage).
// The pool has 3 threads: the figures are per 3 cores, not per machine.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/kernels/Attention.h"
#include "platform/ml/kernels/Elementwise.h"
#include "platform/ml/kernels/Int8Attention.h"
#include "platform/ml/kernels/Matmul.h"
#include "platform/ml/kernels/PackedLinear.h"
#include "platform/ml/kernels/ProductPeaks.h"
#include "platform/ml/whisper/CheckpointGenerator.h"
#include "platform/ml/whisper/CheckpointImporter.h"

namespace {
std::atomic<std::uint64_t> allocationCount{0}, allocationBytes{0};
}  // namespace

// Counts every allocation of the process, so a benchmark can report what its loop allocates.
void* operator new(std::size_t size) {
  allocationCount.fetch_add(1, std::memory_order_relaxed);
  allocationBytes.fetch_add(size, std::memory_order_relaxed);
  if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
  throw std::bad_alloc();
}
// The replaced operator new allocates with malloc, so free is the matching release.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

namespace {

using namespace quindle::platform::ml;

constexpr int kThreads = 3;

struct Base {
  std::filesystem::path folder;
  whisper::CheckpointConfig config = whisper::presetCheckpoint("base");
  std::shared_ptr<ThreadPool> pool = std::make_shared<ThreadPool>(kThreads);

  Base() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quindle-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    folder = pattern;
    whisper::generateCheckpoint(config, 1, folder / "checkpoint");
    whisper::importCheckpoint(folder / "checkpoint", folder / "models");
  }
  ~Base() {
    std::error_code ec;
    std::filesystem::remove_all(folder, ec);
  }
  std::shared_ptr<Model> load(const char* name, bool reference) const {
    ModelConfiguration c;
    c.threadPool = pool;
    c.referenceKernels = reference;
    return loadModel(folder / "models" / name, c);
  }
};

const Base& base() {
  static Base b;
  return b;
}

MultiArray melWindow(int bins) {
  MultiArray mel({1, bins, 1, 3000}, DataType::float16);
  for (std::int64_t i = 0; i < mel.count(); ++i) mel.setValue(i, std::sin(0.01 * static_cast<double>(i)) * 0.5 - 0.3);
  return mel;
}

void encoderWindow(benchmark::State& state, bool reference) {
  const auto encoder = base().load("AudioEncoder.mlmodelc", reference);
  DictionaryFeatureProvider in;
  in.set("melspectrogram_features", melWindow(base().config.melBins));
  for (auto _ : state) {
    auto out = encoder->prediction(in);
    benchmark::DoNotOptimize(out);
  }
  state.counters["x_realtime"] =
      benchmark::Counter(30.0 * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void decoderStep(benchmark::State& state, bool reference, bool callerHeldOutputs) {
  const auto decoder = base().load("TextDecoder.mlmodelc", reference);
  const auto& c = base().config;
  const int width = c.decoderLayers * c.dModel, positions = 224;
  MultiArray keys({1, width, 1, positions}, DataType::float16), values({1, width, 1, positions}, DataType::float16);
  for (std::int64_t i = 0; i < keys.count(); ++i) {
    keys.setValue(i, std::sin(0.003 * static_cast<double>(i)));
    values.setValue(i, std::cos(0.002 * static_cast<double>(i)));
  }
  MultiArray update({1, positions}, DataType::int32), padding({1, positions}, DataType::float16);
  update.setValue(positions - 1, 1);
  MultiArray ids({1}, DataType::int32), length({1}, DataType::int32);
  ids.setValue(0, 440);
  length.setValue(0, positions - 1);
  MultiArray encoder({1, c.dModel, 1, c.sourcePositions}, DataType::float16);
  for (std::int64_t i = 0; i < encoder.count(); ++i) encoder.setValue(i, std::sin(0.37 * static_cast<double>(i)));
  DictionaryFeatureProvider in;
  in.set("input_ids", ids);
  in.set("cache_length", length);
  in.set("key_cache", keys);
  in.set("value_cache", values);
  in.set("kv_cache_update_mask", update);
  in.set("encoder_output_embeds", encoder);
  in.set("decoder_key_padding_mask", padding);
  PredictionOptions options;
  for (const auto& f : decoder->modelDescription().outputs)
    options.outputBackings.emplace(f.name, MultiArray(f.shape, f.type));
  DictionaryFeatureProvider out;
  // The first step of a window computes the cross-attention keys and values.
  decoder->prediction(in, out, options);
  const std::uint64_t count0 = allocationCount.load(), bytes0 = allocationBytes.load();
  for (auto _ : state) {
    if (callerHeldOutputs) {
      decoder->prediction(in, out, options);
      benchmark::DoNotOptimize(out);
    } else {
      auto fresh = decoder->prediction(in);
      benchmark::DoNotOptimize(fresh);
    }
  }
  const double steps = static_cast<double>(state.iterations());
  state.counters["tokens/s"] = benchmark::Counter(steps, benchmark::Counter::kIsRate);
  state.counters["allocs/step"] = static_cast<double>(allocationCount.load() - count0) / steps;
  state.counters["bytes/step"] = static_cast<double>(allocationBytes.load() - bytes0) / steps;
}

// One encoder feed-forward product (1500 × 512 → 2048 with fp16 weights), the encoder's commonest shape.
void encoderProduct(benchmark::State& state, bool reference) {
  const auto& k = reference ? kernels::referenceKernels() : kernels::bestKernels();
  const int m = 1500, n = 2048, kk = 512;
  std::vector<float> x(static_cast<std::size_t>(m) * kk), y(static_cast<std::size_t>(m) * n);
  std::vector<std::uint16_t> w(static_cast<std::size_t>(n) * kk, 0x3C00);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(static_cast<double>(i)));
  kernels::LinearArgs a{x.data(), m, kk, {w.data(), kernels::WeightType::f16, n, kk, kk}, nullptr, y.data(), n};
  for (auto _ : state) {
    k.linear(a, base().pool.get());
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * m * n * kk * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

// One layer's attention: T frames, H heads of 64, rows of the queries, keys and values H · 64 wide.
struct AttentionInputs {
  static constexpr int T = 1500, H = 20, hd = 64, D = H * hd;
  std::vector<float> q, k, v, out;
  AttentionInputs() : q(std::size_t{T} * D), k(q.size()), v(q.size()), out(q.size()) {
    for (std::size_t i = 0; i < q.size(); ++i) {
      q[i] = static_cast<float>(std::sin(0.731 * static_cast<double>(i)));
      k[i] = static_cast<float>(std::sin(1.37 * static_cast<double>(i) + 2.0));
      v[i] = static_cast<float>(std::cos(0.913 * static_cast<double>(i)));
    }
  }
  static double flops() { return 4.0 * T * T * D; }
};

void encoderAttention(benchmark::State& state) {
  using A = AttentionInputs;
  if (!kernels::fastAttentionAvailable(A::hd)) {
    state.SkipWithError("no AVX-512 bf16 attention on this machine");
    return;
  }
  A in;
  const kernels::AttentionLayout layout{A::T, A::hd};
  const std::size_t head = layout.headElements();
  std::vector<std::uint16_t> qh(head * A::H), kh(qh.size()), vh(qh.size());
  ThreadPool& pool = *base().pool;
  const int frameBlocks = (A::T + kernels::kAttentionKeyBlock - 1) / kernels::kAttentionKeyBlock, rows = 32;
  const int blocks = (A::T + rows - 1) / rows;
  for (auto _ : state) {
    pool.parallelFor(static_cast<std::size_t>(frameBlocks * A::H), [&](std::size_t b, std::size_t e, int) {
      for (std::size_t item = b; item < e; ++item) {
        const int h = static_cast<int>(item % A::H), t0 = static_cast<int>(item / A::H) * kernels::kAttentionKeyBlock;
        const std::size_t c = static_cast<std::size_t>(h) * A::hd;
        const std::size_t at = static_cast<std::size_t>(t0) * A::D + c;
        kernels::packAttentionRows(layout, in.q.data() + at, in.k.data() + at, in.v.data() + at, A::D, 0.125f, t0,
                                   std::min(A::T, t0 + kernels::kAttentionKeyBlock), qh.data() + h * head,
                                   kh.data() + h * head, vh.data() + h * head);
      }
    });
    pool.parallelFor(static_cast<std::size_t>(A::H * blocks), [&](std::size_t b, std::size_t e, int) {
      for (std::size_t item = b; item < e; ++item) {
        const int h = static_cast<int>(item) / blocks, row0 = static_cast<int>(item) % blocks * rows;
        kernels::attend(
            layout, qh.data() + h * head, kh.data() + h * head, vh.data() + h * head, row0, std::min(rows, A::T - row0),
            in.out.data() + static_cast<std::size_t>(row0) * A::D + static_cast<std::size_t>(h) * A::hd, A::D);
      }
    });
    benchmark::DoNotOptimize(in.out.data());
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(A::flops() * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

void encoderAttentionInt8(benchmark::State& state) {
  using A = AttentionInputs;
  if (!kernels::int8AttentionAvailable(A::hd)) {
    state.SkipWithError("no integer attention kernel on this machine (or under the cap)");
    return;
  }
  A in;
  const kernels::AttentionLayout layout{A::T, A::hd};
  const kernels::BytePairs form = kernels::int8AttentionForm();
  const std::size_t head = layout.headElements(), frames = static_cast<std::size_t>(layout.paddedFrames());
  std::vector<std::uint8_t> q8(head);
  std::vector<std::int8_t> k8(head);
  std::vector<std::int16_t> v16(head);
  std::vector<float> queryScales(frames), valueScales(A::hd), keyColumnScales(A::hd);
  std::vector<std::int32_t> keyOffsets(frames);
  const kernels::Int8AttentionHead h{
      q8.data(),          queryScales.data(),    k8.data(), keyOffsets.data(), v16.data(),
      valueScales.data(), keyColumnScales.data()};
  kernels::int8ColumnScales(in.k.data(), A::D, A::T, A::hd, keyColumnScales.data());
  kernels::int8ColumnScales(in.v.data(), A::D, A::T, A::hd, valueScales.data());
  constexpr int kRows = 48;
  double seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    kernels::packInt8AttentionRows(layout, form, in.q.data(), in.k.data(), in.v.data(), A::D, 0.125f, 0, A::T, h);
    for (int row0 = 0; row0 < A::T; row0 += kRows)
      kernels::attendInt8(layout, form, h, row0, std::min(kRows, A::T - row0),
                          in.out.data() + static_cast<std::size_t>(row0) * A::D, A::D);
    benchmark::DoNotOptimize(in.out.data());
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  const double flops = A::flops() / A::H * static_cast<double>(state.iterations());
  state.counters["GFLOP/s"] = benchmark::Counter(flops / 1e9, benchmark::Counter::kIsRate);
  const kernels::Peak peak = kernels::measurePeak(kernels::PeakProduct::int8, 0.5);
  if (peak.multiplyAddsPerSecond > 0 && seconds > 0)
    state.counters["of_peak"] = flops / seconds / (2 * peak.multiplyAddsPerSecond);
  state.SetLabel(std::string(form == kernels::BytePairs::vnni ? "avx2-vnni" : "avx2") + ", peak " + peak.isa);
}

void encoderAttentionProducts(benchmark::State& state) {
  using A = AttentionInputs;
  if (!kernels::packedProductsAvailable()) {
    state.SkipWithError("no bf16 products on this machine");
    return;
  }
  A in;
  constexpr int kBlock = 128;
  const std::size_t HT = std::size_t{A::T} * A::hd;
  std::vector<std::uint16_t> qh(HT * A::H), kh(qh.size()), vh(qh.size());
  ThreadPool& pool = *base().pool;
  std::vector<float> scores(std::size_t{kThreads} * kBlock * A::T), heads(std::size_t{kThreads} * kBlock * A::hd);
  std::vector<std::uint16_t> probs(scores.size());
  const int blocks = (A::T + kBlock - 1) / kBlock;
  for (auto _ : state) {
    pool.parallelFor(A::T, [&](std::size_t b, std::size_t e, int) {
      float tmp[A::hd];
      for (std::size_t t = b; t < e; ++t) {
        for (int h = 0; h < A::H; ++h) {
          const std::size_t at = h * HT + t * A::hd, from = t * A::D + static_cast<std::size_t>(h) * A::hd;
          for (int c = 0; c < A::hd; ++c) tmp[c] = in.q[from + static_cast<std::size_t>(c)] * 0.125f;
          kernels::floatToBf16(tmp, qh.data() + at, A::hd);
          kernels::floatToBf16(in.k.data() + from, kh.data() + at, A::hd);
          kernels::floatToBf16(in.v.data() + from, vh.data() + at, A::hd);
        }
      }
    });
    pool.parallelFor(static_cast<std::size_t>(A::H * blocks), [&](std::size_t b, std::size_t e, int worker) {
      float* sc = scores.data() + static_cast<std::size_t>(worker) * kBlock * A::T;
      std::uint16_t* pr = probs.data() + static_cast<std::size_t>(worker) * kBlock * A::T;
      float* o = heads.data() + static_cast<std::size_t>(worker) * kBlock * A::hd;
      for (std::size_t item = b; item < e; ++item) {
        const int h = static_cast<int>(item) / blocks, row0 = static_cast<int>(item) % blocks * kBlock;
        const int rows = std::min(kBlock, A::T - row0);
        kernels::bf16Gemm(rows, A::T, A::hd, qh.data() + h * HT + static_cast<std::size_t>(row0) * A::hd,
                          kh.data() + h * HT, true, sc);
        float sums[kBlock];
        for (int r = 0; r < rows; ++r)
          sums[r] = kernels::expToBf16(sc + static_cast<std::size_t>(r) * A::T, pr + static_cast<std::size_t>(r) * A::T,
                                       A::T);
        kernels::bf16Gemm(rows, A::hd, A::T, pr, vh.data() + h * HT, false, o);
        for (int r = 0; r < rows; ++r)
          for (int c = 0; c < A::hd; ++c)
            in.out[static_cast<std::size_t>(row0 + r) * A::D + static_cast<std::size_t>(h) * A::hd +
                   static_cast<std::size_t>(c)] = o[r * A::hd + c] / sums[r];
      }
    });
    benchmark::DoNotOptimize(in.out.data());
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(A::flops() * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

// One thread's one-row product with a 512 × 1280 8-bit weight (64-column scale blocks, 640 KB: in its
// cache, so the kernel and not the memory sets the pace), its input widened (0) or rounded to 8 bits (1).
void BM_RowProductInt8(benchmark::State& state) {
  constexpr int kRows = 512, kCols = 1280, kBlock = 64;
  std::vector<std::int8_t> w(static_cast<std::size_t>(kRows) * kCols);
  for (std::size_t i = 0; i < w.size(); ++i) w[i] = static_cast<std::int8_t>(static_cast<int>(i * 37 % 255) - 127);
  std::vector<float> scales(static_cast<std::size_t>(kRows) * (kCols / kBlock), 0.01f), x(kCols), y(kRows);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.1f * static_cast<float>(i));
  kernels::LinearArgs a;
  a.x = x.data();
  a.m = 1;
  a.ldx = kCols;
  a.w = kernels::WeightMatrix{w.data(), kernels::WeightType::s8, kRows, kCols, kCols, scales.data(), kBlock};
  a.y = y.data();
  a.ldy = kRows;
  a.roundInput = state.range(0) != 0;
  const kernels::KernelSet& k = kernels::bestKernels();
  for (auto _ : state) {
    k.linear(a, nullptr);
    benchmark::DoNotOptimize(y.data());
  }
  state.counters["GB/s"] = benchmark::Counter(
      static_cast<double>(w.size()) * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
}

void BM_PoolStages(benchmark::State& state) {
  ThreadPool pool(static_cast<int>(state.range(0)));
  constexpr std::size_t kStages = 37;
  std::vector<std::size_t> sizes(kStages, 8);
  std::vector<std::size_t> touched(8 * 16);
  for (auto _ : state) {
    pool.parallelStages(sizes, [&](int, std::size_t i, int) { ++touched[i * 16]; });
  }
  benchmark::DoNotOptimize(touched.data());
  state.counters["us/stage"] = benchmark::Counter(static_cast<double>(state.iterations()) * kStages / 1e6,
                                                  benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_EncoderWindow(benchmark::State& s) { encoderWindow(s, false); }
void BM_DecoderStep(benchmark::State& s) { decoderStep(s, false, true); }
void BM_DecoderStepNewOutputs(benchmark::State& s) { decoderStep(s, false, false); }
void BM_DecoderStepReference(benchmark::State& s) { decoderStep(s, true, true); }
void BM_EncoderProduct(benchmark::State& s) { encoderProduct(s, false); }
void BM_EncoderAttention(benchmark::State& s) { encoderAttention(s); }
void BM_EncoderAttentionProducts(benchmark::State& s) { encoderAttentionProducts(s); }
void BM_EncoderAttentionInt8(benchmark::State& s) { encoderAttentionInt8(s); }
void BM_EncoderProductReference(benchmark::State& s) { encoderProduct(s, true); }

}  // namespace

BENCHMARK(BM_EncoderWindow)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DecoderStep)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DecoderStepNewOutputs)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_DecoderStepReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_EncoderProduct)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_EncoderAttention)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_EncoderAttentionProducts)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_EncoderAttentionInt8)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_EncoderProductReference)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_PoolStages)->Arg(2)->Arg(8)->Unit(benchmark::kMicrosecond)->UseRealTime()->MinTime(0.5);
BENCHMARK(BM_RowProductInt8)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->MinTime(0.5);
