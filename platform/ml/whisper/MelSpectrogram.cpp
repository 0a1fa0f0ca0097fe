/*
 * Turns one fixed-length window of audio into normalised log-mel features. makeMelModel checks the
 * description before it builds the model, whose constructor prepares the Hann window, the sparse
 * mel bands and the FFT plan; predictions then only read these. Each prediction borrows a Scratch
 * of its own, so several can run at once. The work takes two parallel passes, first over frames
 * and then over bands, because the clamp in the second needs the loudest value of the whole window
 * from the first.
 */
#include "platform/ml/whisper/MelSpectrogram.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <numbers>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/foundation/sync/Mutex.h"
#include "platform/ml/FftwPlanner.h"
#include "platform/ml/Model.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/whisper/WhisperArchitectures.h"

namespace quindle::platform::ml::whisper {

namespace {

constexpr int kPad = kMelFftSize / 2;  // centred frames: reflect padding on both sides
// With 400-sample frames every 160 samples this is 480400 samples; the last of the 3000 frames
// starts at 479840 and ends at 480240, within the buffer.
constexpr int kPaddedSamples = kMelWindowSamples + 2 * kPad;
constexpr float kLogFloor = 1e-10f;
// In log10 units of power: values more than a factor of 10^8 below the window's loudest are raised
// to that limit.
constexpr float kDynamicRange = 8.0f;

// Slaney's mel scale: linear below 1 kHz, logarithmic above.
constexpr double kMinLogHz = 1000.0;
constexpr double kHzPerMel = 200.0 / 3.0;
constexpr double kMinLogMel = kMinLogHz / kHzPerMel;  // 15
const double kLogStep = std::log(6.4) / 27.0;

// The two pieces meet at 1000 Hz, which is mel 15. 500 Hz gives 7.5, and 6400 Hz gives 15 + 27 =
// 42; melToHz undoes both pieces with the same breakpoint, so the constants must change together.
double hzToMel(double hz) { return hz < kMinLogHz ? hz / kHzPerMel : kMinLogMel + std::log(hz / kMinLogHz) / kLogStep; }
double melToHz(double mel) {
  return mel < kMinLogMel ? mel * kHzPerMel : kMinLogHz * std::exp(kLogStep * (mel - kMinLogMel));
}

std::string shapeText(const std::vector<int>& shape) {
  std::string s = "[";
  for (std::size_t i = 0; i < shape.size(); ++i) s += (i ? ", " : "") + std::to_string(shape[i]);
  return s + "]";
}

[[noreturn]] void fail(const std::string& what) { throw ModelError(std::string(kMelArchitecture) + ": " + what); }

int readMelCount(const std::string& parametersJson) {
  nlohmann::json parameters;
  try {
    parameters = nlohmann::json::parse(parametersJson);
  } catch (const nlohmann::json::exception& e) {
    fail(std::string("parameters are not valid JSON: ") + e.what());
  }
  // For JSON that is not an object, such as a list, find also gives end(), so that case is
  // reported as a missing parameter.
  auto it = parameters.find("n_mels");
  if (it == parameters.end()) fail("parameter 'n_mels' is missing");
  // Compared as 64 bits before the narrowing to int below, so a number such as 4294967376 is
  // refused instead of wrapping to 80. A value written as 80.0 is no integer and is refused too.
  if (!it->is_number_integer() || (it->get<std::int64_t>() != 80 && it->get<std::int64_t>() != 128))
    fail("parameter 'n_mels' is " + it->dump() + ", must be 80 or 128");
  return it->get<int>();
}

// Checks that a description asks for exactly what this architecture computes; returns n_mels.
int checkDescription(const ModelDescription& d) {
  const int nMels = readMelCount(d.parametersJson);
  const FeatureDescription* audio = d.input(kMelInputName);
  if (audio == nullptr) fail(std::string("input '") + kMelInputName + "' is not described");
  if (audio->shape != std::vector<int>{kMelWindowSamples})
    fail(std::string("input '") + kMelInputName + "' has shape " + shapeText(audio->shape) + ", must be [" +
         std::to_string(kMelWindowSamples) + "]");
  if (audio->type != DataType::float32)
    fail(std::string("input '") + kMelInputName + "' holds " + dataTypeName(audio->type) + ", must be float32");
  if (d.inputs.size() != 1) fail("takes only the input '" + std::string(kMelInputName) + "'");
  const FeatureDescription* mel = d.output(kMelOutputName);
  if (mel == nullptr) fail(std::string("output '") + kMelOutputName + "' is not described");
  const std::vector<int> expected{1, nMels, 1, kMelFrames};
  if (mel->shape != expected)
    fail(std::string("output '") + kMelOutputName + "' has shape " + shapeText(mel->shape) + ", must be " +
         shapeText(expected));
  if (mel->type != DataType::float16 && mel->type != DataType::float32)
    fail(std::string("output '") + kMelOutputName + "' holds " + dataTypeName(mel->type) +
         ", must be float16 or float32");
  // Together with the lookup by name this leaves exactly one output, which the model's constructor
  // relies on when it reads outputs[0].
  if (d.outputs.size() != 1) fail("gives only the output '" + std::string(kMelOutputName) + "'");
  return nMels;
}

// One mel band: its non-zero filter weights over the frequency bins [first, first + weights.size()).
struct MelBand {
  int first = 0;
  // Empty when the filter has no non-zero bin; the band's energy is then 0 and its feature starts
  // at the log floor.
  std::vector<float> weights;
};

// What one prediction works in; kept by the model and handed to one call at a time.
struct Scratch {
  // One per pool thread, indexed by the worker number parallelFor passes, so frames are
  // transformed without locks. The maxima are merged once all frames are done.
  struct Worker {
    FftwBuffer<float> frame;
    FftwBuffer<fftwf_complex> spectrum;
    float maximum = 0;
  };
  std::vector<float> padded;  // the window with reflect padding
  std::vector<float> logMel;  // [nMels][3000] before the clamp
  std::vector<Worker> workers;

  Scratch(int nMels, int workerCount) : padded(kPaddedSamples), logMel(static_cast<std::size_t>(nMels) * kMelFrames) {
    workers.resize(static_cast<std::size_t>(workerCount));
    for (auto& w : workers) {
      w.frame = fftwAlloc<float>(kMelFftSize);
      w.spectrum = fftwAlloc<fftwf_complex>(kMelFrequencyBins);
    }
  }
};

class MelSpectrogramModel final : public Model {
 public:
  // The output type is read back through modelDescription() because `description` has already been
  // moved into the base class by then.
  MelSpectrogramModel(ModelDescription description, const ModelConfiguration& configuration, int nMels)
      : Model(std::move(description), configuration), nMels_(nMels), outputType_(modelDescription().outputs[0].type) {
    // Dividing by the frame size, not by one less, makes the window periodic: it is 0 at sample 0
    // and 1 at sample 200 of 400, and the returning 0 would be sample 400.
    for (int i = 0; i < kMelFftSize; ++i)  // periodic Hann
      window_[static_cast<std::size_t>(i)] =
          static_cast<float>(0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / kMelFftSize));
    const std::vector<float> filters = slaneyMelFilterbank(nMels_);
    bands_.resize(static_cast<std::size_t>(nMels_));
    for (int m = 0; m < nMels_; ++m) {
      const float* row = filters.data() + static_cast<std::size_t>(m) * kMelFrequencyBins;
      // Finds the first and last non-zero bin of the row; last stays -1 when there is none.
      // Weights at bins 5, 6 and 7 are stored as first 5 and three values, which spares the
      // per-frame loop the zeros.
      int first = 0, last = -1;
      for (int k = 0; k < kMelFrequencyBins; ++k) {
        if (row[k] == 0.0f) continue;
        if (last < 0) first = k;
        last = k;
      }
      if (last >= first) bands_[static_cast<std::size_t>(m)] = {first, std::vector<float>(row + first, row + last + 1)};
    }
    // Planned on buffers allocated like the scratch ones, so that every call may execute it on its own.
    auto frame = fftwAlloc<float>(kMelFftSize);
    auto spectrum = fftwAlloc<fftwf_complex>(kMelFrequencyBins);
    // FFTW's planner is not thread-safe, so planning takes the process's shared lock; executing a
    // finished plan on separate buffers needs none.
    std::lock_guard lock(fftwPlannerMutex());
    plan_.reset(fftwf_plan_dft_r2c_1d(kMelFftSize, frame.get(), spectrum.get(), FFTW_ESTIMATE));
    if (!plan_) fail("the FFT of " + std::to_string(kMelFftSize) + " samples cannot be planned");
  }

 protected:
  // A backing array given by the caller is written in place and returned as the result; otherwise
  // a new array is made. If compute throws, the scratch is freed instead of returned, and a later
  // call makes another.
  std::unique_ptr<FeatureProvider> predictValidated(const FeatureProvider& input,
                                                    const PredictionOptions& options) const override {
    const MultiArray audio = *input.featureValue(kMelInputName);
    MultiArray out;
    if (auto it = options.outputBackings.find(kMelOutputName); it != options.outputBackings.end()) {
      out = it->second;
    } else {
      out = MultiArray::uninitialized({1, nMels_, 1, kMelFrames}, outputType_);
    }

    std::unique_ptr<Scratch> scratch = takeScratch();
    compute(audio, *scratch, out);
    giveBack(std::move(scratch));

    auto result = std::make_unique<DictionaryFeatureProvider>();
    result->set(kMelOutputName, std::move(out));
    return result;
  }

 private:
  void compute(const MultiArray& audio, Scratch& s, MultiArray& out) const {
    // Gather the window through its stride (any element type the description lets in), then mirror
    // kPad samples at each end, not repeating the edge sample.
    float* padded = s.padded.data();
    const std::int64_t stride = audio.strides()[0];
    if (audio.dataType() == DataType::float32) {
      const float* src = audio.data<float>();
      for (int i = 0; i < kMelWindowSamples; ++i) padded[kPad + i] = src[i * stride];
    } else {
      for (int i = 0; i < kMelWindowSamples; ++i)
        padded[kPad + i] = static_cast<float>(audio.valueAtOffset(i * stride));
    }
    // An infinity or NaN would spread through the window's maximum into every feature.
    for (int i = 0; i < kMelWindowSamples; ++i) {
      // Checked before the mirroring, so the index in the message is the sample's place in the
      // caller's window.
      if (!std::isfinite(padded[kPad + i]))
        throw ModelError(std::string("input feature '") + kMelInputName + "' holds " +
                         std::to_string(padded[kPad + i]) + " at sample " + std::to_string(i) +
                         "; samples must be finite");
    }
    // With kPad 200, j = 1 copies index 201 to 199 at the front, and at the end index 480198 to
    // 480200, around the last sample at 480199.
    for (int j = 1; j <= kPad; ++j) {
      padded[kPad - j] = padded[kPad + j];
      padded[kPad + kMelWindowSamples - 1 + j] = padded[kPad + kMelWindowSamples - 1 - j];
    }

    // Scratches are reused, so the last window's maxima must go. A worker that gets no frames
    // keeps minus infinity and cannot affect the merge.
    for (auto& w : s.workers) w.maximum = -std::numeric_limits<float>::infinity();
    pool().parallelFor(kMelFrames, [&](std::size_t begin, std::size_t end, int worker) {
      Scratch::Worker& w = s.workers[static_cast<std::size_t>(worker)];
      // Starts from the worker's stored value, not from minus infinity, so a worker given more
      // than one range keeps its earlier maximum.
      float maximum = w.maximum;
      for (std::size_t t = begin; t < end; ++t) {
        // Because of the padding in front, frame t is centred on sample t * kMelHopLength of the
        // window.
        const float* x = padded + t * kMelHopLength;
        float* column = s.logMel.data() + t;
        // Most windows of a short recording are zero padding: a silent frame's bands all sit at the
        // floor, exactly as the transform would give them, without the transform.
        bool silent = true;
        for (int i = 0; i < kMelFftSize; ++i) silent &= x[i] == 0.0f;
        if (silent) {
          for (int m = 0; m < nMels_; ++m) column[static_cast<std::size_t>(m) * kMelFrames] = floorLog_;
          // The floor must count towards the maximum: in an all-silent window it is the only
          // value, giving maximum -10, limit -18 and (-10 + 4) / 4 = -1.5 for every feature.
          maximum = std::max(maximum, floorLog_);
          continue;
        }
        for (int i = 0; i < kMelFftSize; ++i) w.frame[i] = x[i] * window_[static_cast<std::size_t>(i)];
        fftwf_execute_dft_r2c(plan_.get(), w.frame.get(), w.spectrum.get());
        float power[kMelFrequencyBins];
        for (int k = 0; k < kMelFrequencyBins; ++k)
          power[k] = w.spectrum[k][0] * w.spectrum[k][0] + w.spectrum[k][1] * w.spectrum[k][1];
        for (int m = 0; m < nMels_; ++m) {
          const MelBand& band = bands_[static_cast<std::size_t>(m)];
          float energy = 0.0f;
          for (std::size_t j = 0; j < band.weights.size(); ++j) energy += band.weights[j] * power[band.first + j];
          // Energies at or below the floor skip the logarithm, so an energy of 0 never becomes
          // minus infinity.
          const float v = energy > kLogFloor ? std::log10(energy) : floorLog_;
          column[static_cast<std::size_t>(m) * kMelFrames] = v;
          maximum = std::max(maximum, v);
        }
      }
      w.maximum = maximum;
    });

    float maximum = -std::numeric_limits<float>::infinity();
    for (const auto& w : s.workers) maximum = std::max(maximum, w.maximum);
    // A maximum of 1.5 puts the limit at -6.5, so a band at -10 is raised to -6.5 and comes out as
    // -0.625, while the loudest comes out as 1.375. After scaling, a window's features span at
    // most 2.
    const float floor = maximum - kDynamicRange;
    // A backing array may have gaps between its elements, so writes follow its strides; the other
    // two dimensions have size 1 and need none.
    const std::int64_t melStride = out.strides()[1], frameStride = out.strides()[3];
    pool().parallelFor(static_cast<std::size_t>(nMels_), [&](std::size_t begin, std::size_t end, int) {
      for (std::size_t m = begin; m < end; ++m) {
        const float* row = s.logMel.data() + m * kMelFrames;
        const std::int64_t base = static_cast<std::int64_t>(m) * melStride;
        if (outputType_ == DataType::float16) {
          Float16* dst = out.data<Float16>() + base;
          for (int t = 0; t < kMelFrames; ++t) dst[t * frameStride] = Float16((std::max(row[t], floor) + 4.0f) / 4.0f);
        } else {
          float* dst = out.data<float>() + base;
          for (int t = 0; t < kMelFrames; ++t) dst[t * frameStride] = (std::max(row[t], floor) + 4.0f) / 4.0f;
        }
      }
    });
  }

  // The lock covers only the list, so building a new scratch does not hold up other predictions.
  // The list grows to the largest number of calls that ran at once and is kept until the model
  // goes.
  std::unique_ptr<Scratch> takeScratch() const {
    {
      platform::sync::MutexLock lock(scratchMutex_);
      if (!freeScratch_.empty()) {
        auto s = std::move(freeScratch_.back());
        freeScratch_.pop_back();
        return s;
      }
    }
    return std::make_unique<Scratch>(nMels_, pool().threadCount());
  }

  void giveBack(std::unique_ptr<Scratch> s) const {
    platform::sync::MutexLock lock(scratchMutex_);
    freeScratch_.push_back(std::move(s));
  }

  int nMels_;
  DataType outputType_;
  // Shared by silent frames and by energies under the floor, so both give exactly the same value,
  // -10.
  const float floorLog_ = std::log10(kLogFloor);
  std::array<float, kMelFftSize> window_{};
  std::vector<MelBand> bands_;
  FftwPlan plan_;
  mutable platform::sync::Mutex scratchMutex_;
  mutable std::vector<std::unique_ptr<Scratch>> freeScratch_ GUARDED_BY(scratchMutex_);
};

}  // namespace

// Returns one row of nFft / 2 + 1 weights per band. At 16000 Hz and an FFT of 400 that is 201
// bins, 40 Hz apart.
std::vector<float> slaneyMelFilterbank(int nMels, int nFft, int sampleRate, double fMax) {
  // Written as a negated comparison so that a NaN fMax is refused as well.
  if (nMels <= 0 || nFft <= 0 || sampleRate <= 0 || !(fMax > 0.0))
    throw std::invalid_argument("mel filterbank needs positive sizes");
  const int bins = nFft / 2 + 1;
  // Band edges: nMels + 2 points evenly spaced on the mel scale, back in Hz.
  std::vector<double> edges(static_cast<std::size_t>(nMels) + 2);
  const double melMax = hzToMel(fMax);
  for (std::size_t i = 0; i < edges.size(); ++i)
    edges[i] = melToHz(melMax * static_cast<double>(i) / static_cast<double>(nMels + 1));
  std::vector<float> filters(static_cast<std::size_t>(nMels) * static_cast<std::size_t>(bins), 0.0f);
  for (int m = 0; m < nMels; ++m) {
    // Neighbouring triangles overlap: a band's centre is the next band's lower edge, and its upper
    // edge is the next band's centre.
    const double lower = edges[static_cast<std::size_t>(m)], centre = edges[static_cast<std::size_t>(m) + 1],
                 upper = edges[static_cast<std::size_t>(m) + 2];
    const double area = 2.0 / (upper - lower);  // every triangle gets the same area
    for (int k = 0; k < bins; ++k) {
      const double f = static_cast<double>(k) * sampleRate / nFft;
      const double rising = (f - lower) / (centre - lower);
      const double falling = (upper - f) / (upper - centre);
      // The smaller slope forms the triangle and the clamp cuts it off outside the edges. With
      // edges 0, 50 and 100 Hz, a bin at 80 Hz has slopes 1.6 and 0.4, so w is 0.4; times the area
      // factor 0.02 the weight is 0.008.
      const double w = std::max(0.0, std::min(rising, falling));
      filters[static_cast<std::size_t>(m) * static_cast<std::size_t>(bins) + static_cast<std::size_t>(k)] =
          static_cast<float>(w * area);
    }
  }
  return filters;
}

// The result passes checkDescription only for 80 or 128 mels and a float16 or float32 output;
// nothing is checked here. Only n_mels is written, as it is the one parameter readMelCount looks
// up.
ModelDescription melModelDescription(int nMels, DataType outputType) {
  ModelDescription d;
  d.architecture = kMelArchitecture;
  d.parametersJson = nlohmann::json{{"n_mels", nMels}}.dump();
  d.inputs.push_back({kMelInputName, DataType::float32, {kMelWindowSamples}, {DataType::float32}, false});
  d.outputs.push_back({kMelOutputName, outputType, {1, nMels, 1, kMelFrames}, {outputType}, false});
  return d;
}

std::shared_ptr<Model> makeMelModel(ModelDescription description, const ModelConfiguration& config) {
  // Must stay a statement of its own: the description is moved from in the next one, and a
  // mismatch has to throw before a model exists.
  const int nMels = checkDescription(description);
  return std::make_shared<MelSpectrogramModel>(std::move(description), config, nMels);
}

}  // namespace quindle::platform::ml::whisper
