// quindle-bench: the Whisper networks on generated checkpoints of the real sizes ("base" and
// "large-v3-turbo", random weights), in both weight forms, on 2 threads and on every core, beside the
// machine's references measured in the same run:
//   BM_Peak/<product>/threads:N            the most multiply-adds the registers of N threads at once do in
//                                          "fp32" FMA, "int8" and "bf16" products, on the instructions the
//                                          cap allows (the label names them), and "amx-bf16" and "amx-int8"
//                                          on AMX tiles (skipped, saying why, without AMX, or under a cap);
//                                          every product's figure below is also given as a share of its
//                                          peak (of_peak), measured in the same run: for the many-row
//                                          products the AMX peak where they run on AMX
//   BM_Gemm/<precision>/threads:N          a 1500 × 1280 × 5120 product (fc1 of large-v3-turbo): "bf16"
//                                          (the 16-bit form's encoder), "int8" (the 8-bit form's encoder
//                                          where the processor has int8 products: rows quantized already,
//                                          integer sums rescaled to floats), "int8-widened-bf16" (the
//                                          8-bit form's fallback), "fp32" (the 16-bit form's encoder where
//                                          there are no bf16 products: the kernel set's widening product)
//   BM_WeightStream/<model>/threads:N      one pass from memory (not the cache) over as many bytes as a
//                                          decoder step's weights
//   BM_EncoderWindow/<model>/threads:N     one 30 s window; GFLOP/s counts the encoder's multiply-adds × 2
//   BM_DecoderStep/<model>/threads:N       one token against a full 224-position cache
//   BM_StepOverStream/<model>/threads:N    a decoder step and a weight-stream pass strictly in turns: their
//                                          medians (step_ms, stream_ms), step/stream, and the median and
//                                          quartiles of each pair's own ratio (pair_ratio, pair_q1, pair_q3)
//   BM_RowsFromMemory/<kernel>/threads:N   one of a decoder step's kernels alone over large-v3-turbo-sized
//                                          data from memory, in turns with plain passes over the same bytes:
//                                          the ratio of their medians (over_stream). "int8-product": the
//                                          vocabulary projection's one-row product of 8-bit rows, in pieces
//                                          of `rows` as a step cuts it; "int8-keys", "f16-keys": the
//                                          cross-attention keys' row combinations, a head (64 channels x
//                                          1500 frames) at a time; "f16-values": the values' one-row product
//   BM_Dictation5s/<model>/threads:N       mel, encoder and 30 decoder steps for 5 s of audio
//   (cpu_s: CPU seconds of all threads per run, steadier than wall time on a machine others share)
//   BM_Footprint/<model>                   100 dictations on every core; resident set after the first,
//                                          the 10th, the 50th and the last
//   BM_FallbackFootprint/<model>           resident set after a dictation on the main models, and after
//                                          loading a second set with the fallback's compute units (as the
//                                          engine helper's fallback engine does) and a dictation on it;
//                                          the time is the second set's load
// "Every core" is every processor this process may run on (its affinity mask, as the engine's pool counts
// them: under taskset -c 0-1 that is two), named with their numbers in the report's context ("processors").
// <model> is the preset, with "-int8" for the 8-bit form. Checkpoints are written once under
// $QUINDLE_BENCH_DIR (default /tmp/quindle-bench) and reused; large-v3-turbo takes 1.6 GB there.
// Run one model at a time for footprints (--benchmark_filter), since the resident set is the process's.
// table.py beside this file turns a --benchmark_format=json report into the figures table.
// QUINDLE_BENCH_ONE_THREAD=1 adds a one-thread run of every benchmark (to see how the two-thread figure scales).
// QUINDLE_MAX_ISA=avx2, avx2-vnni or avx512 runs everything on the road of a processor without the higher
// instruction sets (with OPENBLAS_CORETYPE=Haswell for OpenBLAS, which chooses before we can); the report's
// context names the cap, the sets each product runs on, the processor and the load average at the start,
// and each model benchmark's label the sets its products ran on.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/foundation/system/SystemInfo.h"
#include "platform/ml/FeatureProvider.h"
#include "platform/ml/Float16.h"
#include "platform/ml/Model.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/kernels/Attention.h"
#include "platform/ml/kernels/Elementwise.h"
#include "platform/ml/kernels/Int8Attention.h"
#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/IsaCap.h"
#include "platform/ml/kernels/Matmul.h"
#include "platform/ml/kernels/PackedLinear.h"
#include "platform/ml/kernels/ProductPeaks.h"
#include "platform/ml/kernels/StreamSum.h"
#include "platform/ml/whisper/CheckpointGenerator.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "platform/ml/whisper/WhisperWeights.h"

namespace {

using namespace quindle::platform::ml;
namespace fs = std::filesystem;

constexpr int kCache = 224;
constexpr int kSamples = 480000;

fs::path benchFolder() {
  const char* dir = std::getenv("QUINDLE_BENCH_DIR");
  return dir != nullptr && *dir != '\0' ? fs::path(dir) : fs::path("/tmp/quindle-bench");
}

// CPU time of every thread of the process so far: on a machine others share, the work a run did is
// steadier than its wall time.
double processCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

double residentMegabytes() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
  return 0.0;
}

// The model folders of a preset in a weight form, generated and imported on first use.
fs::path modelsOf(const std::string& preset, const std::string& form) {
  const fs::path root = benchFolder() / preset;
  const fs::path checkpoint = root / "checkpoint", models = root / ("models-" + form);
  if (!fs::exists(checkpoint / "model.safetensors"))
    whisper::generateCheckpoint(whisper::presetCheckpoint(preset), 1, checkpoint);
  if (!fs::exists(models / "TextDecoder.mlmodelc")) whisper::importCheckpoint(checkpoint, models, form);
  return models;
}

// One set of loaded models at a time, so a footprint is that set's and large checkpoints never sit twice.
struct Loaded {
  std::string key;
  whisper::CheckpointConfig config;
  std::shared_ptr<ThreadPool> pool;
  std::shared_ptr<Model> mel, encoder, decoder;
};

Loaded& loaded(const std::string& preset, const std::string& form, int threads) {
  static std::unique_ptr<Loaded> current;
  const std::string key = preset + "/" + form + "/" + std::to_string(threads);
  if (current && current->key == key) return *current;
  current.reset();
  auto l = std::make_unique<Loaded>();
  l->key = key;
  l->config = whisper::presetCheckpoint(preset);
  l->pool = std::make_shared<ThreadPool>(threads);
  ModelConfiguration c;
  c.threadPool = l->pool;
  const fs::path models = modelsOf(preset, form);
  l->mel = loadModel(models / "MelSpectrogram.mlmodelc", c);
  l->encoder = loadModel(models / "AudioEncoder.mlmodelc", c);
  l->decoder = loadModel(models / "TextDecoder.mlmodelc", c);
  current = std::move(l);
  return *current;
}

double encoderMultiplyAdds(const whisper::CheckpointConfig& c) {
  const double T = c.sourcePositions, D = c.dModel, F = c.encoderFfn;
  const double convs = 2 * T * D * 3 * c.melBins + T * D * 3 * D;
  const double layer = T * (4 * D * D + 2 * D * F) + 2 * T * T * D;
  return convs + c.encoderLayers * layer;
}

// Bytes of weight one decoder step reads: every layer's projections except the cross-attention keys and
// values (computed once per window) and the output projection.
double decoderStepWeightBytes(const whisper::CheckpointConfig& c, bool eightBit) {
  const double D = c.dModel, F = c.decoderFfn;
  const double elements = c.decoderLayers * (6 * D * D + 2 * D * F) + static_cast<double>(c.vocabulary) * D;
  // 8-bit weights carry one 4-byte scale per block of columns.
  return elements * (eightBit ? 1.0 + 4.0 / whisper::kDefaultWeightBlock : 2.0);
}

MultiArray melWindow(int bins) {
  MultiArray mel({1, bins, 1, 3000}, DataType::float16);
  for (std::int64_t i = 0; i < mel.count(); ++i) mel.setValue(i, std::sin(0.01 * static_cast<double>(i)) * 0.5 - 0.3);
  return mel;
}

// A product's peak on `threads` threads at once (each measuring its own registers), in GFLOP/s (two per
// multiply-add), measured once per run and product.
struct MeasuredPeak {
  std::string isa;
  double gflops = 0;
  std::string unavailableBecause;
};

const MeasuredPeak& peakOf(kernels::PeakProduct product, int threads) {
  static std::mutex mutex;
  static std::map<std::pair<kernels::PeakProduct, int>, MeasuredPeak> measured;
  std::lock_guard lock(mutex);
  auto [it, fresh] = measured.try_emplace({product, threads});
  if (!fresh) return it->second;
  std::vector<kernels::Peak> peaks(static_cast<std::size_t>(threads));
  std::vector<std::thread> running;
  for (int t = 0; t < threads; ++t)
    running.emplace_back(
        [&peaks, product, t] { peaks[static_cast<std::size_t>(t)] = kernels::measurePeak(product, 0.5); });
  for (auto& t : running) t.join();
  it->second.isa = peaks.front().isa;
  it->second.unavailableBecause = peaks.front().unavailableBecause;
  for (const auto& p : peaks) it->second.gflops += 2 * p.multiplyAddsPerSecond / 1e9;
  return it->second;
}

// The peak of the products a model's encoder runs on in a weight form, as setsInUse names them.
kernels::PeakProduct encoderProduct(const std::string& form) {
  if (form == "int8" && kernels::int8ProductsAvailable()) return kernels::manyRowPeak(kernels::PeakProduct::int8);
  return kernels::packedProductsAvailable() ? kernels::manyRowPeak(kernels::PeakProduct::bf16)
                                            : kernels::PeakProduct::fp32;
}

// GFLOP/s as a share of `product`'s peak (0 where the peak is unavailable).
double ofPeak(double gflops, kernels::PeakProduct product, int threads) {
  const double peak = peakOf(product, threads).gflops;
  return peak > 0 ? gflops / peak : 0.0;
}

void peak(benchmark::State& state, kernels::PeakProduct product, int threads) {
  const MeasuredPeak& p = peakOf(product, threads);
  if (p.gflops == 0) {
    state.SkipWithError(("unavailable: " + p.unavailableBecause).c_str());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(p.gflops);
  state.counters["GFLOP/s"] = p.gflops;
  state.SetLabel(p.isa);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// The decoder's inputs for one window: caches, masks and the encoder output, as the engine keeps them.
struct DecoderInputs {
  MultiArray keys, values, update, padding, ids, length;
  DictionaryFeatureProvider in;
  // The outputs go where the engine's decoding loop puts them: arrays held across steps.
  PredictionOptions options;
  DictionaryFeatureProvider out;

  // With `filled`, the caches hold keys and values as if a whole window had been decoded; without, they
  // start at zero, as the engine's decoding loop starts every window (filling them costs tens of
  // milliseconds, which a dictation must not be charged for).
  DecoderInputs(const whisper::CheckpointConfig& c, const MultiArray& encoder, bool filled)
      : keys({1, c.decoderLayers * c.dModel, 1, kCache}, DataType::float16),
        values({1, c.decoderLayers * c.dModel, 1, kCache}, DataType::float16),
        update({1, kCache}, DataType::int32),
        padding({1, kCache}, DataType::float16),
        ids({1}, DataType::int32),
        length({1}, DataType::int32) {
    for (std::int64_t i = 0; filled && i < keys.count(); ++i) {
      keys.setValue(i, std::sin(0.003 * static_cast<double>(i)));
      values.setValue(i, std::cos(0.002 * static_cast<double>(i)));
    }
    in.set("input_ids", ids);
    in.set("cache_length", length);
    in.set("key_cache", keys);
    in.set("value_cache", values);
    in.set("kv_cache_update_mask", update);
    in.set("encoder_output_embeds", encoder);
    in.set("decoder_key_padding_mask", padding);
  }

  // Token `token` at position t with positions 0..t open; its keys and values go into column t.
  void step(const Model& decoder, int token, int t) {
    ids.setValue(0, token);
    length.setValue(0, t);
    for (int p = 0; p < kCache; ++p) {
      update.setValue(p, p == t ? 1 : 0);
      padding.setValue(p, p <= t ? 0.0 : -10000.0);
    }
    if (options.outputBackings.empty()) {
      for (const auto& f : decoder.modelDescription().outputs)
        options.outputBackings.emplace(f.name, MultiArray(f.shape, f.type));
      // The window's cross-attention keys and values, made before its first step as the engine makes them.
      options.prepared = decoder.prepare(in);
    }
    decoder.prediction(in, out, options);
    const MultiArray& k = *out.featureArray("key_cache_updates");
    const MultiArray& v = *out.featureArray("value_cache_updates");
    const int width = keys.shape()[1];
    for (int ch = 0; ch < width; ++ch) {
      keys.data<Float16>()[ch * keys.strides()[1] + t] = k.data<Float16>()[ch * k.strides()[1]];
      values.data<Float16>()[ch * values.strides()[1] + t] = v.data<Float16>()[ch * v.strides()[1]];
    }
    benchmark::DoNotOptimize(out);
  }
};

// The instruction sets a model's products run on under the cap, as the encoder and decoder choose them.
std::string setsInUse(const std::string& form) {
  const std::string packed = kernels::packedProductsAvailable() ? kernels::packedProductsIsa() : "";
  std::string many = kernels::bestKernels().name;
  if (form == "int8" && kernels::int8ProductsAvailable()) {
    many = kernels::int8ProductsIsa();
  } else if (!packed.empty()) {
    many = (form == "int8" ? "int8-widened-" : "") + packed;
  }
  const bool int8Attention = form == "int8" && kernels::int8ProductsAvailable() && kernels::int8AttentionAvailable(64);
  const bool vnni = kernels::int8AttentionForm() == kernels::BytePairs::vnni;
  const char* attention = kernels::fastAttentionAvailable(64) ? "avx512-bf16"
                          : int8Attention                     ? (vnni ? "int8-avx2-vnni" : "int8-avx2")
                                                              : "fp32";
  return "encoder " + many + ", attention " + attention + ", rows " + kernels::rowPassesIsa() + "; decoder " +
         kernels::bestKernels().name;
}

std::string firstLine(const char* path, const std::string& key) {
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (key.empty() || line.rfind(key, 0) == 0) return key.empty() ? line : line.substr(line.find(':') + 2);
  return "unknown";
}

// The processors this process may run on (taskset, a container's CPU set), which its "every core" runs
// take a thread each of, as the engine's pool does: their count and ranges, e.g. "2 (0-1)".
int usableCount() { return static_cast<int>(ThreadPool::usableProcessors().size()); }

std::string usableProcessorsText() {
  const std::vector<int> ids = ThreadPool::usableProcessors();
  std::string ranges;
  for (std::size_t i = 0; i < ids.size();) {
    std::size_t j = i;
    while (j + 1 < ids.size() && ids[j + 1] == ids[j] + 1) ++j;
    ranges += (ranges.empty() ? "" : ",") + std::to_string(ids[i]) + (j > i ? "-" + std::to_string(ids[j]) : "");
    i = j + 1;
  }
  return std::to_string(ids.size()) + " (" + ranges + ")";
}

void encoderWindow(benchmark::State& state, std::string preset, std::string form, int threads) {
  auto& l = loaded(preset, form, threads);
  DictionaryFeatureProvider in;
  in.set("melspectrogram_features", melWindow(l.config.melBins));
  (void)l.encoder->prediction(in);  // scratch and compiled products, once per model
  const double cpu = processCpuSeconds();
  std::vector<double> windows;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(l.encoder->prediction(in));
    windows.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["cpu_s"] = (processCpuSeconds() - cpu) / n;
  state.counters["GFLOP/s"] =
      benchmark::Counter(2 * encoderMultiplyAdds(l.config) * n / 1e9, benchmark::Counter::kIsRate);
  const double seconds = median(windows);
  state.counters["of_peak"] = ofPeak(2 * encoderMultiplyAdds(l.config) / seconds / 1e9, encoderProduct(form), threads);
  state.counters["x_realtime"] = benchmark::Counter(30.0 * n, benchmark::Counter::kIsRate);
  state.counters["rss_MB"] = residentMegabytes();
  state.SetLabel(setsInUse(form));
}

void decoderStep(benchmark::State& state, std::string preset, std::string form, int threads) {
  auto& l = loaded(preset, form, threads);
  MultiArray encoder({1, l.config.dModel, 1, l.config.sourcePositions}, DataType::float16);
  for (std::int64_t i = 0; i < encoder.count(); ++i) encoder.setValue(i, std::sin(0.37 * static_cast<double>(i)));
  DecoderInputs d(l.config, encoder, true);
  d.step(*l.decoder, 440, kCache - 1);  // the first step of a window computes the cross-attention keys and values
  for (auto _ : state) d.step(*l.decoder, 440, kCache - 1);
  const double n = static_cast<double>(state.iterations());
  state.counters["tokens/s"] = benchmark::Counter(n, benchmark::Counter::kIsRate);
  state.counters["weight_GB/s"] =
      benchmark::Counter(decoderStepWeightBytes(l.config, form == "int8") * n / 1e9, benchmark::Counter::kIsRate);
  state.SetLabel(setsInUse(form));
}

void dictation(const Loaded& l, int variant) {
  // 5 s of a tone with the variant in it, so every run's encoder output (and its cross-attention keys and
  // values) is new, as for real speech.
  MultiArray audio({kSamples}, DataType::float32);
  float* a = audio.data<float>();
  for (int i = 0; i < kSamples; ++i)
    a[i] = i < 80000 ? static_cast<float>(0.3 * std::sin(0.05 * i + 0.001 * variant)) : 0.0f;
  DictionaryFeatureProvider melIn;
  melIn.set("audio", audio);
  auto mel = l.mel->prediction(melIn);
  DictionaryFeatureProvider encIn;
  encIn.set("melspectrogram_features", *mel->featureValue("melspectrogram_features"));
  auto enc = l.encoder->prediction(encIn);
  DecoderInputs d(l.config, *enc->featureValue("encoder_output_embeds"), false);
  for (int t = 0; t < 30; ++t) d.step(*l.decoder, 50258 + t % 7, t);
}

void dictation5s(benchmark::State& state, std::string preset, std::string form, int threads) {
  auto& l = loaded(preset, form, threads);
  int variant = 0;
  dictation(l, variant++);
  const double cpu = processCpuSeconds();
  for (auto _ : state) dictation(l, variant++);
  state.counters["cpu_s"] = (processCpuSeconds() - cpu) / static_cast<double>(state.iterations());
  state.counters["rss_MB"] = residentMegabytes();
  state.SetLabel(setsInUse(form));
}

void footprint(benchmark::State& state, std::string preset, std::string form) {
  auto& l = loaded(preset, form, usableCount());
  int variant = 0;
  double first = 0.0, tenth = 0.0, fiftieth = 0.0;
  for (auto _ : state) {
    dictation(l, variant++);
    if (variant == 1) first = residentMegabytes();
    if (variant == 10) tenth = residentMegabytes();
    if (variant == 50) fiftieth = residentMegabytes();
  }
  state.counters["rss_first_MB"] = first;
  state.counters["rss_10_MB"] = tenth;
  state.counters["rss_50_MB"] = fiftieth;
  state.counters["rss_last_MB"] = residentMegabytes();
  // What the engine helper reports as its footprint: the resident set without the checkpoint's file pages,
  // which the kernel may drop and read again.
  state.counters["footprint_last_MB"] =
      static_cast<double>(quindle::platform::system::footprintBytes().value_or(0)) / (1024.0 * 1024.0);
  state.counters["runs"] = variant;
}

// GFLOP/s of a product benchmark whose loop started at t0, and that as a share of its peak.
void productCounters(benchmark::State& state, double flops, std::chrono::steady_clock::time_point t0,
                     kernels::PeakProduct product, int threads) {
  const double n = static_cast<double>(state.iterations());
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  state.counters["GFLOP/s"] = benchmark::Counter(flops * n / 1e9, benchmark::Counter::kIsRate);
  state.counters["of_peak"] = ofPeak(flops * n / seconds / 1e9, product, threads);
}

// The product the 16-bit form's encoder makes where there are no bf16 products: the kernel set's own
// (16-bit weights widened a tile at a time into fp32 products).
void gemmFp32(benchmark::State& state, int threads) {
  const int m = 1500, k = 1280, n = 5120;
  ThreadPool pool(threads);
  std::vector<std::uint16_t> half(static_cast<std::size_t>(n) * k);
  for (std::size_t i = 0; i < half.size(); ++i)
    half[i] = floatToHalfBits(static_cast<float>(std::sin(0.1 * i)) * 0.05f);
  std::vector<float> x(static_cast<std::size_t>(m) * k), y(static_cast<std::size_t>(m) * n);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(static_cast<double>(i)));
  kernels::LinearArgs a;
  a.x = x.data();
  a.m = m;
  a.ldx = k;
  a.w = {half.data(), kernels::WeightType::f16, n, k, k};
  a.y = y.data();
  a.ldy = n;
  const kernels::KernelSet& set = kernels::bestKernels();
  set.linear(a, &pool);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    set.linear(a, &pool);
    benchmark::DoNotOptimize(y.data());
  }
  productCounters(state, 2.0 * m * n * k, t0, kernels::PeakProduct::fp32, threads);
  state.SetLabel(set.name);
}

// The product the encoder's feed-forward makes on int8 products, from rows quantized already.
void gemmInt8(benchmark::State& state, int threads) {
  const int m = 1500, k = 1280, n = 5120;
  ThreadPool pool(threads);
  std::vector<std::uint16_t> half(static_cast<std::size_t>(n) * k);
  for (std::size_t i = 0; i < half.size(); ++i)
    half[i] = floatToHalfBits(static_cast<float>(std::sin(0.1 * i)) * 0.05f);
  const auto linear = kernels::Int8Linear::make({half.data(), kernels::WeightType::f16, n, k, k});
  if (!linear) {
    state.SkipWithError("no int8 products on this machine");
    return;
  }
  std::vector<float> x(static_cast<std::size_t>(m) * k), y(static_cast<std::size_t>(m) * n);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(static_cast<double>(i)));
  kernels::QuantizedRows rows;
  kernels::quantizeRows(x.data(), m, k, rows, &pool);
  linear->apply(rows, nullptr, kernels::Epilogue::none, {y.data()}, &pool);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    linear->apply(rows, nullptr, kernels::Epilogue::none, {y.data()}, &pool);
    benchmark::DoNotOptimize(y.data());
  }
  productCounters(state, 2.0 * m * n * k, t0, kernels::manyRowPeak(kernels::PeakProduct::int8), threads);
  state.SetLabel(kernels::int8ProductsIsa());
}

// Models loaded from the same weights share them, so the second set should add its scratch and caches,
// not a second copy of the weights.
void fallbackFootprint(benchmark::State& state, std::string preset, std::string form) {
  auto& main = loaded(preset, form, usableCount());
  dictation(main, 0);
  const double alone = residentMegabytes();
  Loaded fallback;
  fallback.config = main.config;
  fallback.pool = main.pool;
  ModelConfiguration c;
  c.threadPool = main.pool;
  c.computeUnits = ComputeUnits::cpuAndNeuralEngine;
  const fs::path models = modelsOf(preset, form);
  for (auto _ : state) {
    fallback.mel = loadModel(models / "MelSpectrogram.mlmodelc", c);
    fallback.encoder = loadModel(models / "AudioEncoder.mlmodelc", c);
    fallback.decoder = loadModel(models / "TextDecoder.mlmodelc", c);
  }
  dictation(fallback, 1);
  const double both = residentMegabytes();
  state.counters["rss_main_MB"] = alone;
  state.counters["rss_with_fallback_MB"] = both;
  state.counters["fallback_added_MB"] = both - alone;
}

// The product the encoder's feed-forward makes on the bf16 products, from 16-bit or widened 8-bit weights.
void gemm(benchmark::State& state, std::string form, int threads) {
  const int m = 1500, k = 1280, n = 5120;
  ThreadPool pool(threads);
  std::vector<std::uint16_t> half;
  std::vector<std::int8_t> bytes;
  std::vector<float> scales(static_cast<std::size_t>(n) * (k / whisper::kDefaultWeightBlock), 0.01f);
  kernels::WeightMatrix w{nullptr, kernels::WeightType::f16, n, k, k};
  if (form == "int8") {
    bytes.resize(static_cast<std::size_t>(n) * k);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::int8_t>(i * 31 % 255 - 127);
    w = {bytes.data(), kernels::WeightType::s8, n, k, k, scales.data(), whisper::kDefaultWeightBlock};
  } else {
    half.resize(static_cast<std::size_t>(n) * k);
    for (std::size_t i = 0; i < half.size(); ++i)
      half[i] = floatToHalfBits(static_cast<float>(std::sin(0.1 * i)) * 0.05f);
    w.data = half.data();
  }
  const auto packed = kernels::PackedLinear::make(w);
  if (!packed) {
    state.SkipWithError("no bf16 products on this machine");
    return;
  }
  std::vector<float> x(static_cast<std::size_t>(m) * k), y(static_cast<std::size_t>(m) * n);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = static_cast<float>(std::sin(static_cast<double>(i)));
  packed->apply(x.data(), m, nullptr, y.data(), kernels::Epilogue::none, &pool);
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    packed->apply(x.data(), m, nullptr, y.data(), kernels::Epilogue::none, &pool);
    benchmark::DoNotOptimize(y.data());
  }
  productCounters(state, 2.0 * m * n * k, t0, kernels::manyRowPeak(kernels::PeakProduct::bf16), threads);
  state.SetLabel(kernels::packedProductsIsa());
}

// The largest cache the first processor sees, as the kernel describes it ("32768K"). The C library's
// figure comes from the processor's own report, which in a virtual machine can be the whole host's: 320 MB
// where the kernel (and the cores) see 32.
std::size_t lastLevelCacheBytes() {
  std::size_t largest = 0;
  for (int i = 0; i < 8; ++i) {
    std::ifstream in("/sys/devices/system/cpu/cpu0/cache/index" + std::to_string(i) + "/size");
    std::size_t value = 0;
    char unit = 0;
    if (!(in >> value)) continue;
    in >> unit;
    largest = std::max(largest, value << (unit == 'K' ? 10 : unit == 'M' ? 20 : unit == 'G' ? 30 : 0));
  }
  if (largest > 0) return largest;
  const long reported = sysconf(_SC_LEVEL3_CACHE_SIZE);
  return reported > 0 ? static_cast<std::size_t>(reported) : std::size_t{64} << 20;
}

// Passes over a decoder step's weight bytes from memory, spread over the threads as the decoder spreads
// its rows. Passes take turns over as many copies as make four times the last-level cache, so that no pass
// finds the bytes of the one before in the cache: a single copy of base's 8-bit weights (51 MB) is read
// half from a 32 MB cache. The copies sit in the memory the decoder's own weights sit in (huge pages where
// the system offers them).
class WeightStreamer {
 public:
  WeightStreamer(const std::string& preset, const std::string& form, int threads)
      : bytes_(static_cast<std::size_t>(decoderStepWeightBytes(whisper::presetCheckpoint(preset), form == "int8"))),
        copies_(std::max<std::size_t>(1, (4 * lastLevelCacheBytes() + bytes_ - 1) / bytes_)),
        memory_(bytes_ * copies_),
        sums_(static_cast<std::size_t>(threads)) {
    auto* buffer = static_cast<unsigned char*>(memory_.data());
    for (std::size_t i = 0; i < bytes_ * copies_; ++i) buffer[i] = static_cast<unsigned char>(i * 131);
  }

  void pass(ThreadPool& pool) {
    constexpr std::size_t kChunk = 1 << 16;
    const unsigned char* copy = static_cast<const unsigned char*>(memory_.data()) + (pass_++ % copies_) * bytes_;
    pool.parallelFor((bytes_ + kChunk - 1) / kChunk, [&](std::size_t b, std::size_t e, int worker) {
      const std::size_t begin = b * kChunk, end = std::min(bytes_, e * kChunk);
      sums_[static_cast<std::size_t>(worker)] += kernels::streamSum(copy + begin, end - begin);
    });
    benchmark::DoNotOptimize(sums_.data());
  }

  [[nodiscard]] std::size_t bytes() const { return bytes_; }
  [[nodiscard]] std::size_t copies() const { return copies_; }

 private:
  std::size_t bytes_, copies_;
  whisper::WeightBuffer memory_;
  std::vector<std::uint64_t> sums_;
  std::size_t pass_ = 0;
};

void weightStream(benchmark::State& state, std::string preset, std::string form, int threads) {
  WeightStreamer stream(preset, form, threads);
  ThreadPool pool(threads);
  for (auto _ : state) stream.pass(pool);
  state.counters["GB/s"] = benchmark::Counter(
      static_cast<double>(stream.bytes()) * static_cast<double>(state.iterations()) / 1e9, benchmark::Counter::kIsRate);
  state.counters["copies"] = static_cast<double>(stream.copies());
}

// Decoder steps and weight-stream passes strictly in turns, one step then one pass, every one timed alone:
// the ratio of BM_DecoderStep to BM_WeightStream compares two minutes of a machine whose memory speed
// drifts between minutes by as much as the target's margin, while a step and the pass right after it see
// the same machine. Reports the ratio of the medians (step/stream) and the median of each pair's own ratio
// (pair_ratio) with its quartiles (pair_q1, pair_q3): where the two medians agree and the quartiles are
// close, the figure is steady enough to decide by. The passes run on the decoder's own pool, so no second
// set of threads waits beside it.
void stepOverStream(benchmark::State& state, std::string preset, std::string form, int threads) {
  auto& l = loaded(preset, form, threads);
  WeightStreamer stream(preset, form, threads);
  MultiArray encoder({1, l.config.dModel, 1, l.config.sourcePositions}, DataType::float16);
  for (std::int64_t i = 0; i < encoder.count(); ++i) encoder.setValue(i, std::sin(0.37 * static_cast<double>(i)));
  DecoderInputs d(l.config, encoder, true);
  d.step(*l.decoder, 440, kCache - 1);
  stream.pass(*l.pool);
  using Clock = std::chrono::steady_clock;
  auto millis = [](Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
  };
  std::vector<double> steps, passes, ratios;
  for (auto _ : state) {
    auto t0 = Clock::now();
    d.step(*l.decoder, 440, kCache - 1);
    steps.push_back(millis(t0));
    t0 = Clock::now();
    stream.pass(*l.pool);
    passes.push_back(millis(t0));
    ratios.push_back(steps.back() / passes.back());
  }
  const double step = median(steps), pass = median(passes);
  std::sort(ratios.begin(), ratios.end());
  auto quantile = [&ratios](double q) {
    return ratios.empty() ? 0.0 : ratios[static_cast<std::size_t>(q * static_cast<double>(ratios.size() - 1))];
  };
  state.counters["step_ms"] = step;
  state.counters["stream_ms"] = pass;
  state.counters["step/stream"] = step / pass;
  state.counters["pair_ratio"] = quantile(0.5);
  state.counters["pair_q1"] = quantile(0.25);
  state.counters["pair_q3"] = quantile(0.75);
  state.counters["pairs"] = static_cast<double>(ratios.size());
}

// The decoder's kernels alone, from memory: where a step loses against its weight stream, kernel by kernel.
// Two copies of a vocabulary projection's bytes (133 MB, four times a 32 MB cache) taken in turns, so no
// pass finds the one before in the cache.
void rowsFromMemory(benchmark::State& state, std::string kernel, int rowsPerPiece, int threads) {
  constexpr int kRows = 51866, kCols = 1280, kFrames = 1500, kHead = 64, kBlock = 64;
  const std::size_t bytes = static_cast<std::size_t>(kRows) * kCols, copies = 2;
  whisper::WeightBuffer memory(bytes * copies);
  auto* data = static_cast<std::int8_t*>(memory.data());
  // Bytes that are also valid 16-bit floats of modest size: 0x01..0x3F in the high byte.
  for (std::size_t i = 0; i < bytes * copies; ++i)
    data[i] = static_cast<std::int8_t>(i % 2 == 1 ? 0x30 + i % 13 : i * 37 % 255);
  std::vector<float> scales(static_cast<std::size_t>(kRows) * (kCols / kBlock), 0.01f), x(kFrames), y(kRows);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = std::sin(0.1f * static_cast<float>(i));
  const kernels::KernelSet& set = kernels::bestKernels();
  ThreadPool pool(threads);
  std::vector<std::vector<float>> out(static_cast<std::size_t>(threads), std::vector<float>(kFrames));
  std::vector<std::uint64_t> sums(static_cast<std::size_t>(threads));
  const bool halves = kernel.rfind("f16", 0) == 0;
  const std::size_t headBytes = static_cast<std::size_t>(kHead) * kFrames * (halves ? 2 : 1);
  const std::vector<std::size_t> pieces{(kRows + static_cast<std::size_t>(rowsPerPiece) - 1) / rowsPerPiece};
  auto run = [&](const std::int8_t* copy) {
    if (kernel == "int8-product") {
      const kernels::WeightMatrix w{copy, kernels::WeightType::s8, kRows, kCols, kCols, scales.data(), kBlock};
      pool.parallelStages(pieces, [&](int, std::size_t i, int) {
        const int begin = static_cast<int>(i) * rowsPerPiece, count = std::min(rowsPerPiece, kRows - begin);
        kernels::LinearArgs a;
        a.x = x.data();
        a.m = 1;
        a.ldx = kCols;
        a.w = kernels::rowRange(w, begin, count);
        a.y = y.data() + begin;
        a.ldy = count;
        a.roundInput = true;
        set.linear(a, nullptr);
      });
      return;
    }
    pool.parallelFor(bytes / headBytes, [&](std::size_t b, std::size_t e, int worker) {
      float* o = out[static_cast<std::size_t>(worker)].data();
      for (std::size_t h = b; h < e; ++h) {
        const void* head = copy + h * headBytes;
        if (kernel == "int8-keys") {
          set.combineRows(x.data(), {head, kernels::WeightType::s8, kHead, kFrames, kFrames, scales.data(), kBlock}, o);
        } else if (kernel == "f16-keys") {
          set.combineRows(x.data(), {head, kernels::WeightType::f16, kHead, kFrames, kFrames}, o);
        } else {
          kernels::LinearArgs a;
          a.x = x.data();
          a.m = 1;
          a.ldx = kFrames;
          a.w = {head, kernels::WeightType::f16, kHead, kFrames, kFrames};
          a.y = o;
          a.ldy = kHead;
          set.linear(a, nullptr);
        }
      }
    });
  };
  auto plain = [&](const std::int8_t* copy) {
    constexpr std::size_t kChunk = 1 << 16;
    pool.parallelFor((bytes + kChunk - 1) / kChunk, [&](std::size_t b, std::size_t e, int worker) {
      const std::size_t begin = b * kChunk, end = std::min(bytes, e * kChunk);
      sums[static_cast<std::size_t>(worker)] +=
          kernels::streamSum(reinterpret_cast<const unsigned char*>(copy) + begin, end - begin);
    });
  };
  using Clock = std::chrono::steady_clock;
  std::vector<double> kernelMs, plainMs;
  std::size_t pass = 0;
  for (auto _ : state) {
    for (int turn = 0; turn < 2; ++turn) {
      const std::int8_t* copy = data + (pass++ % copies) * bytes;
      const auto t0 = Clock::now();
      turn == 0 ? run(copy) : plain(copy);
      (turn == 0 ? kernelMs : plainMs).push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  benchmark::DoNotOptimize(sums.data());
  benchmark::DoNotOptimize(y.data());
  state.counters["kernel_ms"] = median(kernelMs);
  state.counters["stream_ms"] = median(plainMs);
  state.counters["over_stream"] = median(kernelMs) / median(plainMs);
  state.SetLabel(set.name);
}

void registerAll() {
  const int all = usableCount();
  std::vector<int> threadCounts{2};
  if (std::getenv("QUINDLE_BENCH_ONE_THREAD") != nullptr) threadCounts.insert(threadCounts.begin(), 1);
  if (all != 2) threadCounts.push_back(all);
  const std::vector<std::string> presets{"base", "large-v3-turbo"};
  const std::vector<std::string> forms{"float16", "int8"};
  auto name = [](const std::string& what, const std::string& preset, const std::string& form) {
    return what + "/" + preset + (form == "int8" ? "-int8" : "");
  };
  for (int t : threadCounts) {
    const std::string suffix = "/threads:" + std::to_string(t);
    for (const auto& [product, label] :
         {std::pair{kernels::PeakProduct::fp32, "fp32"}, std::pair{kernels::PeakProduct::int8, "int8"},
          std::pair{kernels::PeakProduct::bf16, "bf16"}, std::pair{kernels::PeakProduct::amxBf16, "amx-bf16"},
          std::pair{kernels::PeakProduct::amxInt8, "amx-int8"}})
      benchmark::RegisterBenchmark(("BM_Peak/" + std::string(label) + suffix).c_str(), peak, product, t)
          ->Unit(benchmark::kMillisecond)
          ->Iterations(1);
    benchmark::RegisterBenchmark(("BM_Gemm/fp32" + suffix).c_str(), gemmFp32, t)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);
    for (const auto& form : forms) {
      const std::string precision = form == "int8" ? "int8-widened-bf16" : "bf16";
      benchmark::RegisterBenchmark(("BM_Gemm/" + precision + suffix).c_str(), gemm, form, t)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(1.0);
    }
    for (const auto& [kernel, rows] : {std::pair<std::string, int>{"int8-product", 816},
                                       {"int8-product", 64},
                                       {"int8-keys", 0},
                                       {"f16-keys", 0},
                                       {"f16-values", 0}}) {
      const std::string label = kernel + (rows > 0 ? "/rows:" + std::to_string(rows) : "");
      benchmark::RegisterBenchmark(("BM_RowsFromMemory/" + label + suffix).c_str(), rowsFromMemory, kernel,
                                   std::max(rows, 1), t)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->MinTime(2.0);
    }
    benchmark::RegisterBenchmark(("BM_Gemm/int8" + suffix).c_str(), gemmInt8, t)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime()
        ->MinTime(1.0);
  }
  for (const auto& preset : presets) {
    const bool large = preset != "base";
    for (const auto& form : forms) {
      for (int t : threadCounts) {
        const std::string suffix = "/threads:" + std::to_string(t);
        benchmark::RegisterBenchmark((name("BM_WeightStream", preset, form) + suffix).c_str(), weightStream, preset,
                                     form, t)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(1.0);
        benchmark::RegisterBenchmark((name("BM_EncoderWindow", preset, form) + suffix).c_str(), encoderWindow, preset,
                                     form, t)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(large ? 5.0 : 2.0);
        benchmark::RegisterBenchmark((name("BM_DecoderStep", preset, form) + suffix).c_str(), decoderStep, preset, form,
                                     t)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(2.0);
        benchmark::RegisterBenchmark((name("BM_StepOverStream", preset, form) + suffix).c_str(), stepOverStream, preset,
                                     form, t)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(6.0);
        benchmark::RegisterBenchmark((name("BM_Dictation5s", preset, form) + suffix).c_str(), dictation5s, preset, form,
                                     t)
            ->Unit(benchmark::kMillisecond)
            ->UseRealTime()
            ->MinTime(large ? 5.0 : 2.0);
      }
      benchmark::RegisterBenchmark(name("BM_Footprint", preset, form).c_str(), footprint, preset, form)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(100);
      benchmark::RegisterBenchmark(name("BM_FallbackFootprint", preset, form).c_str(), fallbackFootprint, preset, form)
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime()
          ->Iterations(1);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  try {
    kernels::checkIsaCap();
  } catch (const ModelError& e) {
    std::fprintf(stderr, "quindle-bench: %s\n", e.what());
    return 2;
  }
  benchmark::AddCustomContext("cpu", firstLine("/proc/cpuinfo", "model name"));
  benchmark::AddCustomContext("load average", firstLine("/proc/loadavg", ""));
  benchmark::AddCustomContext("processors", usableProcessorsText());
  benchmark::AddCustomContext("instruction sets", kernels::instructionSetsInUse());
  registerAll();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
