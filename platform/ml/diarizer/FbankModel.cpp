// The filter bank in front of the speaker embedding: "audio" [batch, 1, samples] becomes log-mel
// features "fbank_features" [batch, frames, bins]. The waveform is scaled to 16-bit sample units; each
// frame of 25 ms every 10 ms (no padding at the edges) loses its mean, is pre-emphasised, Hamming-windowed
// and zero-padded to the FFT size; its power spectrum below the Nyquist bin goes through triangular mel
// filters and the floored logarithm; last, every bin loses its mean over the window's frames. No weights.
#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>

#include "platform/ml/FftwPlanner.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/diarizer/DiarizerArchitectures.h"
#include "platform/ml/diarizer/DiarizerLayers.h"
#include "platform/ml/diarizer/DiarizerParameters.h"
#include "platform/ml/diarizer/DiarizerRuntime.h"
#include "platform/ml/whisper/ScratchPool.h"

namespace quindle::platform::ml::diarizer {

namespace {

// Frames per work item of the spectrum pass. The cut depends on the window's frame count and not
// on the number of threads.
constexpr int kFrameTile = 64;
// The floor of the logarithm: the smallest float step above 1, so that silence gives a finite value.
constexpr float kLogFloor = std::numeric_limits<float>::epsilon();

// One worker's private buffers, picked by the worker index that parallelFor hands out. Each frame
// overwrites them, so two workers must not share an entry. The spectrum has one bin more than
// power, because the Nyquist bin is computed but left out.
struct Worker {
  FftwBuffer<float> frame;
  FftwBuffer<fftwf_complex> spectrum;
  std::vector<float> power;
};

// Memory of one prediction, reused by later ones. It still holds old values when it comes back, so
// each pass must write its part before a later pass reads it.
struct FbankScratch {
  std::vector<float> wave;      // [n][samples]
  std::vector<float> features;  // [n][frames][bins]
  std::vector<Worker> workers;
};

class FbankModel final : public Model {
 public:
  // The window and the filter banks are built from p_ and not from the argument, which has been
  // moved from by then. This relies on p_ being declared before them.
  FbankModel(ModelDescription description, const ModelConfiguration& configuration, FbankParameters parameters)
      : Model(std::move(description), configuration),
        p_(std::move(parameters)),
        window_(layers::hammingWindow(p_.frameLength)),
        banks_(layers::melBanks(p_.melBins, p_.fftSize, p_.sampleRate, p_.lowHz)),
        scratch_([] { return std::make_unique<FbankScratch>(); }) {
    // These two arrays serve only for planning and are freed when the constructor ends. They come
    // from the same allocator as the workers' buffers, since FFTW runs a plan on other arrays only
    // if their alignment matches.
    auto frame = fftwAlloc<float>(static_cast<std::size_t>(p_.fftSize));
    auto spectrum = fftwAlloc<fftwf_complex>(static_cast<std::size_t>(p_.fftSize / 2 + 1));
    // FFTW's planner must not run in two threads at once, whereas executing a finished plan may.
    // The lock is therefore needed here and not in predictions.
    std::lock_guard lock(fftwPlannerMutex());
    plan_.reset(fftwf_plan_dft_r2c_1d(p_.fftSize, frame.get(), spectrum.get(), FFTW_ESTIMATE));
    if (!plan_)
      throw ModelError(std::string(kFbankArchitecture) + ": the FFT of " + std::to_string(p_.fftSize) +
                       " samples cannot be planned");
  }

 protected:
  std::unique_ptr<FeatureProvider> predictValidated(const FeatureProvider& input,
                                                    const PredictionOptions& options) const override {
    const MultiArray& audio = *input.featureArray("audio");
    const int n = audio.shape()[0];
    const int frames = p_.frames();
    MultiArray out = outputArray(options, "fbank_features", {n, frames, p_.melBins}, kFbankArchitecture);
    auto scratch = scratch_.take();
    run(audio, n, *scratch, out);
    auto result = std::make_unique<DictionaryFeatureProvider>();
    result->set("fbank_features", out);
    return result;
  }

 private:
  // Three parallel passes, each finished before the next starts. Neighbouring frames overlap, so a
  // tile reads samples that belong to the next tile too, and the mean of a bin needs the frames of
  // every tile of its window.
  void run(const MultiArray& audio, int n, FbankScratch& s, MultiArray& out) const {
    ThreadPool& threads = pool();
    const int L = p_.windowSamples, frames = p_.frames(), bins = p_.melBins, fftBins = p_.fftSize / 2;
    const std::size_t workerCount = static_cast<std::size_t>(threads.threadCount());
    // Buffers grow and are not shrunk. A smaller batch uses the front part, which works because
    // rows are found through L and perWindow and not through the vector's size.
    if (s.wave.size() < static_cast<std::size_t>(n) * L) s.wave.resize(static_cast<std::size_t>(n) * L);
    const std::size_t perWindow = static_cast<std::size_t>(frames) * bins;
    if (s.features.size() < n * perWindow) s.features.resize(n * perWindow);
    while (s.workers.size() < workerCount) {
      Worker w;
      w.frame = fftwAlloc<float>(static_cast<std::size_t>(p_.fftSize));
      w.spectrum = fftwAlloc<fftwf_complex>(static_cast<std::size_t>(p_.fftSize / 2 + 1));
      w.power.resize(static_cast<std::size_t>(fftBins));
      s.workers.push_back(std::move(w));
    }
    // Scaling by s adds 2 ln s to a log feature, which the mean normalisation takes out again. It
    // still matters for quiet frames, as it decides whether their energy lies above the
    // logarithm's floor.
    const float scale = static_cast<float>(p_.waveformScale);
    threads.parallelFor(static_cast<std::size_t>(n), [&](std::size_t b0, std::size_t b1, int) {
      for (std::size_t b = b0; b < b1; ++b) {
        float* wave = s.wave.data() + b * L;
        readRow(audio, static_cast<std::int64_t>(b), wave);
        for (int i = 0; i < L; ++i) wave[i] *= scale;
      }
    });
    // Rounded up, so that the rest gets a tile of its own: 998 frames give (998 + 63) / 64 = 16
    // tiles, the last with 38 frames.
    const int tiles = (frames + kFrameTile - 1) / kFrameTile;
    const float pre = static_cast<float>(p_.preemphasis);
    threads.parallelFor(static_cast<std::size_t>(n) * tiles, [&](std::size_t i0, std::size_t i1, int worker) {
      Worker& w = s.workers[static_cast<std::size_t>(worker)];
      float* frame = w.frame.get();
      for (std::size_t i = i0; i < i1; ++i) {
        // With 16 tiles per window, item 35 is tile 3 of window 2, frames 192 to 255.
        const std::size_t b = i / tiles;
        const int f0 = static_cast<int>(i % tiles) * kFrameTile, f1 = std::min(frames, f0 + kFrameTile);
        for (int f = f0; f < f1; ++f) {
          // Nothing checks the end of the window here: frames() must count only frames whose
          // frameLength samples all lie inside it.
          const float* src = s.wave.data() + b * L + static_cast<std::size_t>(f) * p_.frameShift;
          // Summed in double, because hundreds of samples in 16-bit units would lose low bits in a
          // float sum.
          double mean = 0;
          for (int j = 0; j < p_.frameLength; ++j) mean += src[j];
          mean /= p_.frameLength;
          for (int j = 0; j < p_.frameLength; ++j) frame[j] = src[j] - static_cast<float>(mean);
          // Runs backwards so that frame[j - 1] is still the unfiltered sample. With pre = 0.97,
          // the samples 10, 10, 10 become 0.3 each; going forwards, the third would subtract 0.97
          // · 0.3 and come out as 9.709.
          for (int j = p_.frameLength - 1; j > 0; --j) frame[j] -= pre * frame[j - 1];
          // The first sample has no predecessor and stands in for it. This comes last because
          // frame[1] needs the original value.
          frame[0] -= pre * frame[0];
          for (int j = 0; j < p_.frameLength; ++j) frame[j] *= window_[static_cast<std::size_t>(j)];
          // The transform reads all fftSize values, so the tail must be zero. This needs fftSize
          // to be at least frameLength.
          std::fill(frame + p_.frameLength, frame + p_.fftSize, 0.0f);
          // The plan is shared by all workers; this form of the call takes the arrays as
          // arguments, so each worker transforms its own.
          fftwf_execute_dft_r2c(plan_.get(), frame, w.spectrum.get());
          for (int k = 0; k < fftBins; ++k) {
            const float re = w.spectrum[k][0], im = w.spectrum[k][1];
            w.power[static_cast<std::size_t>(k)] = re * re + im * im;
          }
          float* row = s.features.data() + b * perWindow + static_cast<std::size_t>(f) * bins;
          for (int m = 0; m < bins; ++m) {
            const float* bank = banks_.data() + static_cast<std::size_t>(m) * fftBins;
            float e = 0;
            for (int k = 0; k < fftBins; ++k) e += bank[k] * w.power[static_cast<std::size_t>(k)];
            // An energy of 0 becomes ln(2^-23), about -15.94. Without the floor it would be minus
            // infinity, and subtracting the bin's mean would then turn that frame into NaN.
            row[m] = std::log(std::max(e, kLogFloor));
          }
        }
      }
    });
    // Mean normalisation over the window, then out through the output's strides.
    threads.parallelFor(static_cast<std::size_t>(n), [&](std::size_t b0, std::size_t b1, int) {
      std::vector<double> mean(static_cast<std::size_t>(bins));
      for (std::size_t b = b0; b < b1; ++b) {
        float* feats = s.features.data() + b * perWindow;
        std::fill(mean.begin(), mean.end(), 0.0);
        for (int f = 0; f < frames; ++f)
          for (int m = 0; m < bins; ++m) mean[static_cast<std::size_t>(m)] += feats[f * bins + m];
        for (auto& v : mean) v /= frames;
        for (int f = 0; f < frames; ++f) {
          float* row = feats + static_cast<std::size_t>(f) * bins;
          // Values 3, 5, 7 of a bin become -2, 0, 2.
          for (int m = 0; m < bins; ++m) row[m] -= static_cast<float>(mean[static_cast<std::size_t>(m)]);
          // The output is addressed as n · frames rows of bins, so frame f of window b is row b ·
          // frames + f.
          writeRow(out, static_cast<std::int64_t>(b) * frames + f, row);
        }
      }
    });
  }

  FbankParameters p_;
  std::vector<float> window_;
  // Dense, [melBins][fftSize / 2]: the row length must equal the number of power bins.
  std::vector<float> banks_;
  FftwPlan plan_;
  // Mutable because predictions are const but take their memory from here.
  mutable whisper::ScratchPool<FbankScratch> scratch_;
};

}  // namespace

// The parameters are parsed first, since they give the shapes that the description's features are
// checked against. The description is moved only after both have read it.
std::shared_ptr<Model> makeFbankModel(ModelDescription description, const ModelConfiguration& config) {
  FbankParameters p = FbankParameters::parse(description.parametersJson);
  checkFeatures(kFbankArchitecture, description, {batchFeature("audio", {1, 1, p.windowSamples}, p.maxBatch)},
                {batchFeature("fbank_features", {1, p.frames(), p.melBins}, p.maxBatch)});
  return std::make_shared<FbankModel>(std::move(description), config, std::move(p));
}

}  // namespace quindle::platform::ml::diarizer
