#include "platform/ml/whisper/encoder/Encoder.h"

#include <algorithm>
#include <cmath>

#include "platform/ml/ModelError.h"
#include "platform/ml/kernels/Elementwise.h"
#include "platform/ml/kernels/Int8Attention.h"
#include "platform/ml/kernels/ref/RefKernels.h"

namespace quindle::platform::ml::whisper {

namespace {

WhisperParameters encoderParameters(const ModelDescription& d) {
  WhisperParameters p = WhisperParameters::parse(d.parametersJson, "whisper-encoder");
  checkFeatures(d, encoderInputs(p), encoderOutputs(p));
  if (!d.weights) throw ModelError("the description names no weights file");
  return p;
}

}  // namespace

Encoder::Encoder(ModelDescription description, const ModelConfiguration& config)
    : Model(std::move(description), config),
      kernels_(config.referenceKernels ? kernels::referenceKernels() : kernels::bestKernels()),
      p_(encoderParameters(modelDescription())),
      weights_(sharedWeights<EncoderWeights>(
          "whisper-encoder", p_, *modelDescription().weights, config.referenceKernels,
          [this](const WeightsLocation& where, const WhisperParameters& p, bool referenceKernels) {
            return loadEncoderWeights(where, p, referenceKernels, modelDescription().folder);
          })),
      bf16Attention_(!config.referenceKernels && kernels::fastAttentionAvailable(p_.dModel / p_.encoderHeads)),
      fp32Attention_(!config.referenceKernels && !bf16Attention_ &&
                     kernels::fastFp32AttentionAvailable(p_.dModel / p_.encoderHeads)),
      int8Attention_(weights_->int8Products && !config.referenceKernels && !bf16Attention_ &&
                     kernels::int8AttentionAvailable(p_.dModel / p_.encoderHeads)),
      bf16Products_(!weights_->int8Products && !weights_->qkv.empty() && weights_->qkv.front().qkv.packed != nullptr),
      conv1_(weights_->conv1),
      conv2_(weights_->conv2),
      positions_(weights_->positions),
      layers_(weights_->layers),
      qkv_(weights_->qkv),
      finalNorm_(weights_->finalNorm),
      scratch_([this] { return makeScratch(); }) {}

std::unique_ptr<FeatureProvider> Encoder::predictValidated(const FeatureProvider& input,
                                                           const PredictionOptions& options) const {
  auto s = scratch_.take();
  ThreadPool* pool = &this->pool();
  // A warm-up needs to touch what a window touches, not to compute it. It runs the convolutions and the
  // first layer over the whole window, so that every buffer, product and kernel set-up a window uses is
  // made at a window's size (the layers all have the same shapes), and the other layers over the frames
  // its audio fills alone: a few hundredths of a window's work rather than all of it.
  const bool warmUp = options.warmUpFrames > 0 && options.warmUpFrames < p_.sourcePositions;
  s->computedFrames = p_.sourcePositions;
  const float* frames = timeMajorMel(*s, *input.featureValue("melspectrogram_features"), pool);

  // conv1 (k 3, pad 1) as a product over im2col rows: column c * 3 + j holds mel[c][t + j - 1].
  if (conv1_.packed && conv1_.packed->int8() != nullptr) {
    firstConvolutionInt8(*s, frames, pool);
  } else if (bf16Convolutions(*s)) {
    firstConvolutionBf16(*s, frames, pool);
  } else {
    firstConvolution(*s, frames, pool);
  }
  // conv2 (k 3, stride 2, pad 1): output frame t reads input frames 2t - 1, 2t, 2t + 1; the positional
  // embedding is added to its rows.
  if (conv2_.packed && conv2_.packed->int8() != nullptr) {
    secondConvolutionInt8(*s, pool);
  } else {
    if (bf16Convolutions(*s)) {
      secondConvolutionBf16(*s, pool);
    } else {
      secondConvolution(*s, pool);
    }
    addPositions(*s, pool);
  }

  for (std::size_t l = 0; l < layers_.size(); ++l) {
    if (warmUp && l == 1) s->computedFrames = options.warmUpFrames;
    if (weights_->int8Products) {
      blockInt8(*s, layers_[l], qkv_[l].qkv, pool);
    } else if (bf16Products_) {
      blockBf16(*s, layers_[l], qkv_[l].qkv, pool);
    } else {
      block(*s, layers_[l], qkv_[l].qkv, pool);
    }
  }

  if (warmUp) s->computedFrames = options.warmUpFrames;
  auto provider = std::make_unique<DictionaryFeatureProvider>();
  provider->set("encoder_output_embeds", finalOutput(*s, options, pool));
  return provider;
}

// The mel in time-major floats, each thread writing whole frames, so that an im2col row reads three
// consecutive frames and no two threads write one cache line.
const float* Encoder::timeMajorMel(EncoderScratch& s, const MultiArray& mel, ThreadPool* pool) const {
  const int T2 = 2 * s.computedFrames, M = p_.melBins;
  float* frames = melFrames(s);
  const std::size_t frameBlocks = (static_cast<std::size_t>(T2) + kMelFrameBlock - 1) / kMelFrameBlock;
  pool->parallelFor(frameBlocks, [&](std::size_t b, std::size_t e, int worker) {
    const std::span<float> run = rowScratch(s, worker, kMelFrameBlock);
    for (std::size_t block = b; block < e; ++block) {
      const int t0 = static_cast<int>(block * kMelFrameBlock), n = std::min(static_cast<int>(kMelFrameBlock), T2 - t0);
      for (int c = 0; c < M; ++c) {
        const std::int64_t at = mel.offsetOf({0, c, 0, t0});
        if (mel.strides()[3] == 1 && mel.dataType() == DataType::float16) {
          kernels_.halfToFloat(reinterpret_cast<const std::uint16_t*>(mel.data<Float16>() + at), run.data(),
                               static_cast<std::size_t>(n));
        } else if (mel.strides()[3] == 1 && mel.dataType() == DataType::float32) {
          std::copy_n(mel.data<float>() + at, n, run.data());
        } else {
          for (int t = 0; t < n; ++t)
            run[static_cast<std::size_t>(t)] = static_cast<float>(mel.valueAtOffset(mel.offsetOf({0, c, 0, t0 + t})));
        }
        for (int t = 0; t < n; ++t)
          frames[static_cast<std::size_t>(t0 + t) * static_cast<std::size_t>(M) + static_cast<std::size_t>(c)] =
              run[static_cast<std::size_t>(t)];
      }
    }
  });
  return frames;
}

// The final layer norm, then [T, d] time-major → [1, d, 1, T] channel-major in 16-bit floats, a block
// of frames at a time while its normed rows are in cache: each thread reads whole rows and writes
// runs of each channel, instead of every thread reading every row a column at a time.
MultiArray Encoder::finalOutput(EncoderScratch& s, const PredictionOptions& options, ThreadPool* pool) const {
  const int T = p_.sourcePositions, D = p_.dModel;
  const int computed = s.computedFrames;
  float* x = s.x.data();
  MultiArray out = outputArray(s, options);
  const bool halfRows = out.dataType() == DataType::float16 && out.strides()[3] == 1;
  const std::size_t outputBlocks = (static_cast<std::size_t>(computed) + kOutputFrameBlock - 1) / kOutputFrameBlock;
  pool->parallelFor(outputBlocks, [&](std::size_t b, std::size_t e, int worker) {
    const std::span<float> run = rowScratch(s, worker, kOutputFrameBlock);
    for (std::size_t block = b; block < e; ++block) {
      const int t0 = static_cast<int>(block * kOutputFrameBlock),
                n = std::min(static_cast<int>(kOutputFrameBlock), computed - t0);
      for (int t = t0; t < t0 + n; ++t) {
        float* row = x + static_cast<std::size_t>(t) * static_cast<std::size_t>(D);
        kernels::layerNorm(row, finalNorm_.gamma.data(), finalNorm_.beta.data(), row, D);
      }
      for (int c = 0; c < D; ++c) {
        const float* column =
            x + static_cast<std::size_t>(t0) * static_cast<std::size_t>(D) + static_cast<std::size_t>(c);
        if (halfRows) {
          for (int t = 0; t < n; ++t)
            run[static_cast<std::size_t>(t)] = column[static_cast<std::size_t>(t) * static_cast<std::size_t>(D)];
          kernels_.floatToHalf(run.data(),
                               reinterpret_cast<std::uint16_t*>(out.data<Float16>() + out.offsetOf({0, c, 0, t0})),
                               static_cast<std::size_t>(n));
        } else {
          for (int t = 0; t < n; ++t)
            out.setValueAtOffset(out.offsetOf({0, c, 0, t0 + t}),
                                 column[static_cast<std::size_t>(t) * static_cast<std::size_t>(D)]);
        }
      }
    }
  });
  // A warm-up's frames past those it computed hold zeros, never what an earlier window left there.
  for (int c = 0; c < D && computed < T; ++c) {
    if (halfRows) {
      std::fill_n(out.data<Float16>() + out.offsetOf({0, c, 0, computed}), T - computed, Float16(0.0f));
    } else {
      for (int t = computed; t < T; ++t) out.setValueAtOffset(out.offsetOf({0, c, 0, t}), 0.0);
    }
  }
  return out;
}

// The positional embedding added to the second convolution's rows in the residual stream.
void Encoder::addPositions(EncoderScratch& s, ThreadPool* pool) const {
  const int T = s.computedFrames, D = p_.dModel;
  pool->parallelFor(static_cast<std::size_t>(T), [&](std::size_t b, std::size_t e, int worker) {
    const std::span<float> position = rowScratch(s, worker, D);
    for (std::size_t t = b; t < e; ++t) {
      positionRow(static_cast<int>(t), position.data());
      for (int c = 0; c < D; ++c) s.x[t * D + c] += position[static_cast<std::size_t>(c)];
    }
  });
}

std::size_t Encoder::rowScratchWidth() const {
  return std::max({static_cast<std::size_t>(2 * p_.sourcePositions), static_cast<std::size_t>(3 * p_.dModel),
                   static_cast<std::size_t>(3 * p_.melBins), kMelFrameBlock, kOutputFrameBlock});
}

std::unique_ptr<EncoderScratch> Encoder::makeScratch() const {
  auto s = std::make_unique<EncoderScratch>();
  ScratchCarver count;
  carveScratch(*s, count);
  s->memory = WeightBuffer(count.bytes);
  ScratchCarver lay{static_cast<std::byte*>(s->memory.data())};
  carveScratch(*s, lay);
  return s;
}

void Encoder::carveScratch(EncoderScratch& s, ScratchCarver& c) const {
  const std::size_t T = static_cast<std::size_t>(p_.sourcePositions), D = static_cast<std::size_t>(p_.dModel);
  c.take(s.qkv, 3 * T * D);
  for (auto* v : {&s.x, &s.h, &s.att}) c.take(*v, T * D);
  c.take(s.ffn, T * static_cast<std::size_t>(p_.encoderFfn));
  const std::size_t workers = static_cast<std::size_t>(pool().threadCount());
  c.take(s.rowScratch, workers * rowScratchWidth());
  if (bf16Products_) {
    c.take(s.normed, T * D);
    c.take(s.hidden16, T * static_cast<std::size_t>(p_.encoderFfn));
  }
  const std::size_t heads = static_cast<std::size_t>(p_.encoderHeads);
  if (bf16Attention_) {
    for (auto* v : {&s.qh, &s.kh, &s.vh}) c.take(*v, heads * attentionLayout(p_.sourcePositions).headElements());
  } else if (int8Attention_) {
    const kernels::AttentionLayout layout = attentionLayout(p_.sourcePositions);
    const std::size_t elements = heads * layout.headElements(),
                      frames = heads * static_cast<std::size_t>(layout.paddedFrames());
    c.take(s.q8, elements);
    c.take(s.k8, elements);
    c.take(s.v16, elements);
    c.take(s.queryScales, frames);
    c.take(s.keyOffsets, frames);
    c.take(s.valueScales, D);
    c.take(s.keyColumnScales, D);
    c.take(s.columnPeaks, workers * 2 * D);
  } else if (fp32Attention_) {
    c.take(s.keysT, static_cast<std::size_t>(p_.encoderHeads) *
                        kernels::transposedKeyElements(p_.sourcePositions, p_.dModel / p_.encoderHeads));
    c.take(s.valuesH, T * D);
  } else {
    c.take(s.scores, workers * kQueryBlock * T);
  }
}

// The positional embedding of frame t in floats.
void Encoder::positionRow(int t, float* row) const {
  if (positions_.type == kernels::WeightType::f16) {
    kernels_.halfToFloat(
        static_cast<const std::uint16_t*>(positions_.data) + static_cast<std::int64_t>(t) * positions_.stride, row,
        static_cast<std::size_t>(p_.dModel));
  } else {
    for (int c = 0; c < p_.dModel; ++c) row[c] = kernels::ref::weightAt(positions_, t, c);
  }
}

// An im2col row of a convolution of width 3 over `inputs` time-major input frames of `channels` each:
// column c · 3 + j holds channel c of input frame first + j, zero past either end.
void Encoder::convRow(const float* frames, int inputs, int channels, int first, float* row) {
  for (int j = 0; j < 3; ++j) {
    const int in = first + j;
    if (in < 0 || in >= inputs) {
      for (int c = 0; c < channels; ++c) row[c * 3 + j] = 0.0f;
      continue;
    }
    const float* src = frames + static_cast<std::size_t>(in) * static_cast<std::size_t>(channels);
    for (int c = 0; c < channels; ++c) row[c * 3 + j] = src[c];
  }
}

// Room for the mel in time-major floats [2T, mels]: the attention's output rows, idle until the layers
// run and large enough for every Whisper size.
float* Encoder::melFrames(EncoderScratch& s) const {
  const std::size_t n = 2 * static_cast<std::size_t>(p_.sourcePositions) * static_cast<std::size_t>(p_.melBins);
  if (n <= s.att.size()) return s.att.data();
  if (s.frames.size() < n) s.frames.resize(n);
  return s.frames.data();
}

std::span<float> Encoder::rowScratch(EncoderScratch& s, int worker, int n) const {
  return {s.rowScratch.data() + static_cast<std::size_t>(worker) * rowScratchWidth(), static_cast<std::size_t>(n)};
}

// Room for n im2col values: the feed-forward buffer, idle until the layers run (it is the larger for
// every Whisper size, which spares a buffer as large as the model's widest activation).
float* Encoder::im2col(EncoderScratch& s, std::size_t n) {
  if (n <= s.ffn.size()) return s.ffn.data();
  s.im2col.resize(n);
  return s.im2col.data();
}

// The output array: the caller's backing, or the scratch's own once nobody holds the previous result.
MultiArray Encoder::outputArray(EncoderScratch& s, const PredictionOptions& options) const {
  if (auto it = options.outputBackings.find("encoder_output_embeds"); it != options.outputBackings.end())
    return it->second;
  if (s.output.isNull() || s.output.storageUseCount() > 1)
    s.output = MultiArray::uninitialized(encoderOutputs(p_)[0].shape, DataType::float16);
  return s.output;
}

void Encoder::normRows(const float* x, const Norm& n, float* y, int rows, ThreadPool* pool) const {
  const int D = p_.dModel;
  pool->parallelFor(static_cast<std::size_t>(rows), [&](std::size_t b, std::size_t e, int) {
    for (std::size_t t = b; t < e; ++t) kernels::layerNorm(x + t * D, n.gamma.data(), n.beta.data(), y + t * D, D);
  });
}

void Encoder::addInto(std::span<float> x, std::span<const float> y, ThreadPool* pool) {
  pool->parallelFor(x.size(), [&](std::size_t b, std::size_t e, int) {
    for (std::size_t i = b; i < e; ++i) x[i] += y[i];
  });
}

}  // namespace quindle::platform::ml::whisper
