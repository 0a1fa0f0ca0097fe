// The powerset segmentation network: a SincNet front end (instance-normed waveform, parametrised sinc
// band-pass filters, two 1-D convolutions, each stage max-pooled, instance-normed and leaky-rectified),
// bidirectional LSTM layers, leaky-rectified linear layers and a classifier whose log-softmax over the
// powerset classes is the output "segments" [batch, frames, classes] for "audio" [batch, 1, samples].
#include <algorithm>
#include <memory>

#include "platform/ml/ModelError.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/diarizer/DiarizerArchitectures.h"
#include "platform/ml/diarizer/DiarizerLayers.h"
#include "platform/ml/diarizer/DiarizerParameters.h"
#include "platform/ml/diarizer/DiarizerRuntime.h"
#include "platform/ml/diarizer/DiarizerWeights.h"
#include "platform/ml/diarizer/LstmRecurrence.h"
#include "platform/ml/whisper/ScratchPool.h"

namespace quindle::platform::ml::diarizer {

namespace {

// Pooled frames per work item of a convolution stage: fixed, so that the work is cut the same way on any
// number of threads and a window always gives the same bits.
constexpr int kPooledTile = 128;
// Frames per work item of the linear layers.
constexpr int kRowTile = 64;
// Windows per work item of an LSTM layer: the fused recurrence reads its weight once per step for all.
constexpr int kLstmGroup = 4;
// Factor for negative values: -2 becomes -0.02. It is passed for the linear layers and the
// front-end norms; the waveform norm and the classifier leave the argument out.
constexpr float kLeakySlope = 0.01f;

// One convolution stage with the norm that follows it. Here in and out are channel counts, and
// gamma and beta hold one value per output channel.
struct ConvLayer {
  std::vector<float> weight;  // [out, in · kernel]
  std::vector<float> bias;
  std::vector<float> gamma, beta;  // the instance norm after the pooling
  int in = 0, out = 0;
};

// Both directions of one layer, index 0 forward and 1 reverse. Each dir[i].bias points into
// bias[i] of the same object, so a copy of this struct would still point into the original.
struct Lstm {
  layers::LstmWeights dir[2];
  std::vector<float> bias[2];
  std::vector<float> whhT[2];  // W_hh transposed for the fused recurrence
};

// The spans and the LSTM's wih and whh pointers own nothing. The storage is held beside them so
// that it lives as long as they are used.
struct SegmentationWeights {
  std::shared_ptr<TensorReader::Storage> storage;
  float waveGamma = 1, waveBeta = 0;
  std::vector<float> sinc;  // [filters, kernel]
  std::vector<float> sincGamma, sincBeta;
  std::vector<ConvLayer> convs;
  std::vector<Lstm> lstm;
  std::vector<std::span<const float>> linearWeight, linearBias;
  std::span<const float> classifierWeight, classifierBias;
};

// Reads the tensors in network order, carrying the current feature width in `in`. Each tensor is
// requested with the shape that follows from the layer before, so a new layer must update `in` as
// well.
SegmentationWeights readWeights(const ModelDescription& d, const SegmentationParameters& p) {
  TensorReader r(d, kSegmentationArchitecture);
  SegmentationWeights w;
  w.storage = r.keep();
  w.waveGamma = r.floats("sincnet.wav_norm1d.weight", {1})[0];
  w.waveBeta = r.floats("sincnet.wav_norm1d.bias", {1})[0];
  // One low edge and one bandwidth serve two filters: 80 filters are described by 40 bands.
  const std::int64_t bands = p.sincFilters / 2;
  const auto low = r.floats("sincnet.conv1d.0.filterbank.low_hz_", {bands, 1});
  const auto band = r.floats("sincnet.conv1d.0.filterbank.band_hz_", {bands, 1});
  // An imported checkpoint keeps the window and tap times it was trained with.
  std::span<const float> window, times;
  const std::string windowName = "sincnet.conv1d.0.filterbank.window_", timesName = "sincnet.conv1d.0.filterbank.n_";
  // Used only as a pair. If either is absent, both spans stay empty and sincFilters is called
  // without them.
  if (r.has(windowName) && r.has(timesName)) {
    window = r.floats(windowName, {p.sincKernel / 2});
    times = r.floats(timesName, {1, p.sincKernel / 2});
  }
  w.sinc = layers::sincFilters(low, band, p.sincKernel, p.sampleRate, p.sincMinLowHz, p.sincMinBandHz, window, times);
  w.sincGamma = r.copy("sincnet.norm1d.0.weight", {p.sincFilters});
  w.sincBeta = r.copy("sincnet.norm1d.0.bias", {p.sincFilters});
  int in = p.sincFilters;
  for (std::size_t i = 0; i < p.convChannels.size(); ++i) {
    // Numbered from 1, because index 0 in these names is the sinc stage.
    const std::string n = std::to_string(i + 1);
    ConvLayer c;
    c.in = in;
    c.out = p.convChannels[i];
    c.weight = r.copy("sincnet.conv1d." + n + ".weight", {c.out, c.in, p.convKernel});
    c.bias = r.copy("sincnet.conv1d." + n + ".bias", {c.out});
    c.gamma = r.copy("sincnet.norm1d." + n + ".weight", {c.out});
    c.beta = r.copy("sincnet.norm1d." + n + ".bias", {c.out});
    w.convs.push_back(std::move(c));
    in = p.convChannels[i];
  }
  const std::int64_t H = p.lstmHidden;
  for (int l = 0; l < p.lstmLayers; ++l) {
    Lstm layer;
    for (int dir = 0; dir < 2; ++dir) {
      // Layer 1 gives "_l1" forward and "_l1_reverse" backward.
      const std::string suffix = "_l" + std::to_string(l) + (dir ? "_reverse" : "");
      auto& lw = layer.dir[dir];
      lw.in = in;
      lw.hidden = p.lstmHidden;
      lw.wih = r.floats("lstm.weight_ih" + suffix, {4 * H, in}).data();
      lw.whh = r.floats("lstm.weight_hh" + suffix, {4 * H, H}).data();
      const auto bih = r.floats("lstm.bias_ih" + suffix, {4 * H});
      const auto bhh = r.floats("lstm.bias_hh" + suffix, {4 * H});
      layer.bias[dir].resize(static_cast<std::size_t>(4 * H));
      // The input and the recurrent bias are added to the same gate at every step, the first
      // included, so one summed vector replaces both.
      for (std::size_t j = 0; j < layer.bias[dir].size(); ++j) layer.bias[dir][j] = bih[j] + bhh[j];
      layer.whhT[dir] = transposedRecurrentWeight(lw.whh, p.lstmHidden);
    }
    w.lstm.push_back(std::move(layer));
    in = static_cast<int>(2 * H);
  }
  // Set once every layer has its place in w.lstm. Moving the weights later hands over the vectors'
  // heap buffers without relocating them, so these pointers stay valid; copying the weights would
  // not keep them right.
  for (auto& layer : w.lstm)
    for (int dir = 0; dir < 2; ++dir) layer.dir[dir].bias = layer.bias[dir].data();
  for (std::size_t i = 0; i < p.linear.size(); ++i) {
    const std::string n = std::to_string(i);
    w.linearWeight.push_back(r.floats("linear." + n + ".weight", {p.linear[i], in}));
    w.linearBias.push_back(r.floats("linear." + n + ".bias", {p.linear[i]}));
    in = p.linear[i];
  }
  // `in` is now the width of the last linear layer, or that of the sequence if there is none.
  w.classifierWeight = r.floats("classifier.weight", {p.classes, in});
  w.classifierBias = r.floats("classifier.bias", {p.classes});
  return w;
}

// One prediction's memory, kept by the model and reused by later ones.
struct SegmentationScratch {
  std::vector<float> wave;    // [n][samples]
  // The front end reads from one of these two buffers and writes to the other, swapping after each
  // stage.
  std::vector<float> frontA;  // [n][channels][frames] of the current stage
  std::vector<float> frontB;
  // The same arrangement for the LSTM layers. Rows are `width` floats apart, whatever a layer
  // really fills.
  std::vector<float> seqA;  // [n][frames][width]
  std::vector<float> seqB;
  std::vector<float> workers;  // per worker: convolution columns and outputs, or LSTM gates
  std::size_t perWorker = 0;
};

// Enlarges but does not shrink, so once the largest batch has been seen, later predictions need no
// new memory here.
template <class T>
void growTo(std::vector<T>& v, std::size_t n) {
  if (v.size() < n) v.resize(n);
}

class SegmentationModel final : public Model {
 public:
  SegmentationModel(ModelDescription description, const ModelConfiguration& configuration,
                    SegmentationParameters parameters, SegmentationWeights weights)
      : Model(std::move(description), configuration),
        p_(std::move(parameters)),
        w_(std::move(weights)),
        scratch_([] { return std::make_unique<SegmentationScratch>(); }) {}

 protected:
  std::unique_ptr<FeatureProvider> predictValidated(const FeatureProvider& input,
                                                    const PredictionOptions& options) const override {
    const MultiArray& audio = *input.featureArray("audio");
    const int n = audio.shape()[0];
    const int T = p_.frames();
    MultiArray out = outputArray(options, "segments", {n, T, p_.classes}, kSegmentationArchitecture);
    auto scratch = scratch_.take();
    run(audio, n, *scratch, out);
    auto result = std::make_unique<DictionaryFeatureProvider>();
    result->set("segments", out);
    return result;
  }

 private:
  // Runs the stages in order: waveform norm, sinc stage, convolutions, transposition to rows, LSTM
  // layers, linear layers with classifier. Each parallelFor ends before the next begins, which
  // lets all stages share the same worker memory and lets a stage read anything the previous one
  // wrote.
  void run(const MultiArray& audio, int n, SegmentationScratch& s, MultiArray& out) const {
    const kernels::KernelSet& k = kernelsFor(configuration());
    ThreadPool& threads = pool();
    const int L = p_.windowSamples, P = p_.pool;
    // Number of positions where the whole kernel fits. For 160000 samples, kernel 251 and stride
    // 10 this is 159749 / 10 + 1 = 15975; a pool of 3 leaves 5325 frames. Two convolutions of
    // kernel 5, each pooled by 3, then give 1773 and 589.
    const int sincFrames = (L - p_.sincKernel) / p_.sincStride + 1;
    const int T = p_.frames();
    const int H = p_.lstmHidden;

    // Working sizes: the widest front-end stage and the widest sequence.
    std::size_t front = static_cast<std::size_t>(p_.sincFilters) * (sincFrames / P);
    // Room for one tile of a sinc convolution: its columns, sincKernel values for each unpooled
    // output, followed by the outputs of all filters. The waveform has a single channel, hence no
    // channel factor. This must match how convStage divides the memory.
    std::size_t perWorker = static_cast<std::size_t>(kPooledTile) * P * (p_.sincKernel + p_.sincFilters);
    int lengthIn = sincFrames / P, channelsIn = p_.sincFilters;
    for (const auto& c : w_.convs) {
      const int conv = lengthIn - p_.convKernel + 1;
      // Follows the same length arithmetic as the stages below; if one changes, the other has to
      // change with it.
      front = std::max(front, static_cast<std::size_t>(c.out) * (conv / P));
      perWorker = std::max(perWorker, static_cast<std::size_t>(kPooledTile) * P * (channelsIn * p_.convKernel + c.out));
      lengthIn = conv / P;
      channelsIn = c.out;
    }
    // The largest row of any sequence layer, used as the common row stride. Thanks to it, layers
    // of different widths can swap buffers without repacking.
    std::size_t width = static_cast<std::size_t>(std::max(channelsIn, 2 * H));
    for (int l : p_.linear) width = std::max(width, static_cast<std::size_t>(l));
    width = std::max(width, static_cast<std::size_t>(p_.classes));
    // What lstmGroup lays out: the gates of up to four windows, then h and c for each. With T =
    // 589 and H = 128 that is 4 · (301568 + 256) = 1207296 floats.
    perWorker =
        std::max(perWorker, static_cast<std::size_t>(kLstmGroup) * (static_cast<std::size_t>(T) * 4 * H + 2 * H));
    // Two tiles of rows, between which the linear layers alternate.
    perWorker = std::max(perWorker, static_cast<std::size_t>(kRowTile) * 2 * width);
    const std::size_t workers = static_cast<std::size_t>(threads.threadCount());
    growTo(s.wave, static_cast<std::size_t>(n) * L);
    growTo(s.frontA, static_cast<std::size_t>(n) * front);
    growTo(s.frontB, static_cast<std::size_t>(n) * front);
    growTo(s.seqA, static_cast<std::size_t>(n) * T * width);
    growTo(s.seqB, static_cast<std::size_t>(n) * T * width);
    growTo(s.workers, workers * perWorker);
    // Gives each worker a slice of its own. It reads perWorker by reference, so the size must be
    // final before the first use.
    auto workerMemory = [&](int worker) { return s.workers.data() + static_cast<std::size_t>(worker) * perWorker; };

    // The waveform, normalised per window.
    threads.parallelFor(static_cast<std::size_t>(n), [&](std::size_t b0, std::size_t b1, int) {
      for (std::size_t b = b0; b < b1; ++b) {
        float* wave = s.wave.data() + b * L;
        readRow(audio, static_cast<std::int64_t>(b), wave);
        // The audio was copied into scratch first, so normalising in place leaves the caller's
        // array unchanged.
        layers::instanceNorm(wave, 1, L, L, &w_.waveGamma, &w_.waveBeta);
      }
    });

    // Sinc filters, rectified and pooled; then each convolution, pooled; each stage instance-normed.
    int channels = p_.sincFilters, length = sincFrames / P;
    // The waveform is passed as one channel, with 0 as row stride. There is no bias, and `true`
    // makes the pooling take magnitudes, which is the rectification of this stage.
    convStage(k, threads, n, s.wave.data(), L, 1, 0, p_.sincStride, p_.sincKernel, w_.sinc.data(), nullptr,
              p_.sincFilters, length, true, s.frontA.data(), front, workerMemory);
    normStage(threads, n, s.frontA.data(), front, channels, length, w_.sincGamma.data(), w_.sincBeta.data());
    float* current = s.frontA.data();
    float* next = s.frontB.data();
    // A convolution reads neighbouring frames and all channels, so it cannot write over its input;
    // hence the second buffer and the swap once the norm is done.
    for (const auto& c : w_.convs) {
      const int pooled = (length - p_.convKernel + 1) / P;
      convStage(k, threads, n, current, front, channels, length, 1, p_.convKernel, c.weight.data(), c.bias.data(),
                c.out, pooled, false, next, front, workerMemory);
      normStage(threads, n, next, front, c.out, pooled, c.gamma.data(), c.beta.data());
      std::swap(current, next);
      channels = c.out;
      length = pooled;
    }

    // Frames become rows: [channels][T] → [T][channels].
    float* seq = s.seqA.data();
    float* seqOut = s.seqB.data();
    const std::size_t seqStride = static_cast<std::size_t>(T) * width;
    // Channel rows are packed T apart within a window, while windows lie `front` apart. This
    // expects the length left by the last stage to equal p_.frames().
    threads.parallelFor(static_cast<std::size_t>(n), [&](std::size_t b0, std::size_t b1, int) {
      for (std::size_t b = b0; b < b1; ++b)
        for (int c = 0; c < channels; ++c)
          for (int t = 0; t < T; ++t)
            seq[b * seqStride + static_cast<std::size_t>(t) * width + c] =
                current[b * front + c * static_cast<std::size_t>(T) + t];
    });

    // Each LSTM layer: every direction of a few windows is one piece of work (every window and direction
    // on the reference kernels).
    const bool fused = !configuration().referenceKernels;
    // Ten windows form 3 groups of 4, 4 and 2, which makes 6 work items with the two directions.
    // On the reference kernels they are 20 items.
    const int groups = fused ? (n + kLstmGroup - 1) / kLstmGroup : n;
    for (const auto& layer : w_.lstm) {
      // Even items run forward, odd ones in reverse. The two directions of a window may run at the
      // same time: both only read seq, and in seqOut they write different halves of each row,
      // columns 0 to H - 1 and H to 2H - 1.
      threads.parallelFor(static_cast<std::size_t>(groups) * 2, [&](std::size_t i0, std::size_t i1, int worker) {
        for (std::size_t i = i0; i < i1; ++i) {
          const int dir = static_cast<int>(i % 2);
          if (!fused) {
            const std::size_t b = i / 2;
            layers::lstmDirection(k, layer.dir[dir], seq + b * seqStride, static_cast<std::int64_t>(width), T, dir == 1,
                                  seqOut + b * seqStride + static_cast<std::size_t>(dir) * H,
                                  static_cast<std::int64_t>(width), workerMemory(worker));
            continue;
          }
          // The last group may hold fewer windows than the others.
          const int first = static_cast<int>(i / 2) * kLstmGroup, count = std::min(kLstmGroup, n - first);
          lstmGroup(k, layer, dir, count, seq + static_cast<std::size_t>(first) * seqStride,
                    seqOut + static_cast<std::size_t>(first) * seqStride, static_cast<std::int64_t>(width), T,
                    workerMemory(worker));
        }
      });
      // The next layer reads what this one wrote. After the loop, seq points to the last layer's
      // output, and the linear layers start from there.
      std::swap(seq, seqOut);
    }

    // Linear layers, the classifier and the log-softmax, a tile of frames at a time.
    const int tiles = (T + kRowTile - 1) / kRowTile;
    threads.parallelFor(static_cast<std::size_t>(n) * tiles, [&](std::size_t i0, std::size_t i1, int worker) {
      float* a = workerMemory(worker);
      // The second half of the two-tile area, so that a layer has a source and a destination that
      // do not overlap.
      float* bbuf = a + static_cast<std::size_t>(kRowTile) * width;
      for (std::size_t i = i0; i < i1; ++i) {
        const std::size_t b = i / tiles;
        const int t0 = static_cast<int>(i % tiles) * kRowTile, rows = std::min(kRowTile, T - t0);
        const float* x = seq + b * seqStride + static_cast<std::size_t>(t0) * width;
        // Each row starts with the two directions side by side, 2H values; the rest of the row up
        // to `width` is unused.
        int in = 2 * H;
        std::int64_t ldx = static_cast<std::int64_t>(width);
        float* dst = a;
        for (std::size_t l = 0; l < w_.linearWeight.size(); ++l) {
          layers::linear(k, x, rows, ldx, w_.linearWeight[l].data(), in, p_.linear[l], w_.linearBias[l].data(), dst,
                         static_cast<std::int64_t>(width), kLeakySlope);
          x = dst;
          ldx = static_cast<std::int64_t>(width);
          // Takes the buffer that x does not point to. With two linear layers the data goes from
          // seq to a, from a to bbuf, and the classifier writes to a again.
          dst = dst == a ? bbuf : a;
          in = p_.linear[l];
        }
        // Called without a slope, since the log-softmax needs the plain scores, negative ones
        // included.
        layers::linear(k, x, rows, ldx, w_.classifierWeight.data(), in, p_.classes, w_.classifierBias.data(), dst,
                       static_cast<std::int64_t>(width));
        for (int r = 0; r < rows; ++r) {
          float* row = dst + static_cast<std::size_t>(r) * width;
          layers::logSoftmax(row, p_.classes);
          // Output rows are counted through all windows: with T = 589, row 3 of the tile at frame
          // 64 in window 1 is 589 + 64 + 3 = 656.
          writeRow(out, static_cast<std::int64_t>(b) * T + t0 + r, row);
        }
      }
    });
  }

  // One direction of an LSTM layer over `count` windows whose rows follow each other (x[count · frames][…],
  // row stride ld, and y likewise): the input projections, then the fused recurrence of all of them.
  void lstmGroup(const kernels::KernelSet& k, const Lstm& layer, int dir, int count, const float* x, float* y,
                 std::int64_t ld, int frames, float* scratch) const {
    const layers::LstmWeights& lw = layer.dir[dir];
    const int G = 4 * lw.hidden;
    float* gates = scratch;
    const std::int64_t rows = static_cast<std::int64_t>(count) * frames;
    // The biases have to be in place before the products, which are added to them.
    for (std::int64_t r = 0; r < rows; ++r) std::copy_n(lw.bias, G, gates + r * G);
    // A product per window: a window's bits must not depend on which others share its batch.
    for (int q = 0; q < count; ++q) {
      // For one window: gates [frames, G] += x [frames, in] · wihᵀ. Since wih is stored as [G,
      // in], it is passed as transposed.
      kernels::GemmArgs in;
      in.m = frames;
      in.n = G;
      in.k = lw.in;
      in.a = x + static_cast<std::int64_t>(q) * frames * ld;
      in.lda = ld;
      in.b = lw.wih;
      in.ldb = lw.in;
      in.transposeB = true;
      in.c = gates + static_cast<std::int64_t>(q) * frames * G;
      in.ldc = G;
      // Keeps the biases already in c; with 0 they would be overwritten.
      in.beta = 1.0f;
      k.gemm(in);
    }
    RecurrenceArgs a;
    a.whhT = layer.whhT[dir].data();
    a.hidden = lw.hidden;
    a.sequences = count;
    a.frames = frames;
    // The recurrence then walks from the last frame to the first but still writes each result at
    // its own frame, so both directions line up in a row.
    a.reverse = dir == 1;
    a.gates = gates;
    a.gateStride = static_cast<std::int64_t>(frames) * G;
    // The reverse direction fills the second half of the row.
    a.y = y + static_cast<std::int64_t>(dir) * lw.hidden;
    a.yStride = static_cast<std::int64_t>(frames) * ld;
    a.ldy = ld;
    // h and c begin right after the gates of the `count` windows. At most kLstmGroup windows may
    // come in, as the worker's memory is sized for that many.
    a.state = gates + rows * G;
    lstmRecurrence(a);
  }

  // A convolution over all windows, each output max-pooled (of magnitudes, with `absolute`):
  // x[n][cin][…] (window stride xStride, row stride ldx) to y[n][cout][pooled] (window stride yStride).
  template <class WorkerMemory>
  void convStage(const kernels::KernelSet& k, ThreadPool& threads, int n, const float* x, std::size_t xStride, int cin,
                 std::int64_t ldx, int stride, int kernel, const float* w, const float* bias, int cout, int pooled,
                 bool absolute, float* y, std::size_t yStride, WorkerMemory workerMemory) const {
    const int P = p_.pool;
    // A row stride of 0 means that the rows are as long as the window stride, as for the
    // single-channel waveform.
    const std::int64_t rowStride = ldx == 0 ? static_cast<std::int64_t>(xStride) : ldx;
    const int tiles = (pooled + kPooledTile - 1) / kPooledTile;
    threads.parallelFor(static_cast<std::size_t>(n) * tiles, [&](std::size_t i0, std::size_t i1, int worker) {
      float* col = workerMemory(worker);
      // Placed behind the columns of a full tile, even when the current tile is shorter.
      float* conv = col + static_cast<std::size_t>(kPooledTile) * P * cin * kernel;
      for (std::size_t i = i0; i < i1; ++i) {
        const std::size_t b = i / tiles;
        const int p0 = static_cast<int>(i % tiles) * kPooledTile, count = std::min(kPooledTile, pooled - p0);
        // Tiles are cut in pooled frames, so a pool never spans two tiles. Tile 1 with a pool of 3
        // starts at convolution output 384. Outputs that do not fill a last pool are not computed:
        // of 5321 outputs pooled by 3, the last two are left out.
        layers::conv1d(k, x + b * xStride, cin, rowStride, p0 * P, count * P, stride, w, cout, kernel, bias, conv,
                       count * P, col);
        // The tiles of a window write side by side into the same rows, which are `pooled` long,
        // each from its own offset p0.
        layers::maxPool(conv, cout, count * P, count * P, P, absolute, y + b * yStride + p0, pooled);
      }
    });
  }

  // Norm and leaky rectification in place, one channel of one window per work item. It must follow
  // the whole convStage, because the statistics cover a channel's full length and not a single
  // tile. Rows are expected `length` apart, just as convStage leaves them.
  void normStage(ThreadPool& threads, int n, float* x, std::size_t xStride, int channels, int length,
                 const float* gamma, const float* beta) const {
    threads.parallelFor(static_cast<std::size_t>(n) * channels, [&](std::size_t i0, std::size_t i1, int) {
      for (std::size_t i = i0; i < i1; ++i) {
        const std::size_t b = i / channels;
        const int c = static_cast<int>(i % channels);
        layers::instanceNorm(x + b * xStride + static_cast<std::size_t>(c) * length, 1, length, length, gamma + c,
                             beta + c, kLeakySlope);
      }
    });
  }

  SegmentationParameters p_;
  SegmentationWeights w_;
  // Mutable because predictions are const but borrow their working memory here.
  mutable whisper::ScratchPool<SegmentationScratch> scratch_;
};

}  // namespace

// The feature shapes are checked before any weight is read. Both steps need the description, so it
// is moved into the model last.
std::shared_ptr<Model> makeSegmentationModel(ModelDescription description, const ModelConfiguration& config) {
  SegmentationParameters p = SegmentationParameters::parse(description.parametersJson);
  checkFeatures(kSegmentationArchitecture, description, {batchFeature("audio", {1, 1, p.windowSamples}, p.maxBatch)},
                {batchFeature("segments", {1, p.frames(), p.classes}, p.maxBatch)});
  SegmentationWeights w = readWeights(description, p);
  return std::make_shared<SegmentationModel>(std::move(description), config, std::move(p), std::move(w));
}

}  // namespace quindle::platform::ml::diarizer
