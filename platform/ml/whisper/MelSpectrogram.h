#pragma once
// The Whisper log-mel front end run as a model (architecture "whisper-mel"): one window of 480,000
// samples at 16 kHz ("audio", [480000]) becomes n_mels × 3000 log-mel features
// ("melspectrogram_features", [1, n_mels, 1, 3000], float16 or float32 as the description says).
//
// Steps: centred STFT with reflect padding (n_fft 400, hop 160, periodic Hann window), power spectrum,
// the last frame dropped, the Slaney mel filterbank below, log10(max(x, 1e-10)), clamped at the window's
// maximum − 8, then (x + 4) / 4. Parameter "n_mels" (80 or 128) chooses the filterbank; the model has no
// weights. Non-finite samples are refused, naming the sample. Predictions are re-entrant: the FFT plan
// is made once per model and every call borrows its working memory from a pool the model keeps, so
// repeated windows allocate no working memory; the output goes into a new array or the caller's backing.
#include <vector>

#include "platform/ml/ModelDescription.h"

namespace quindle::platform::ml::whisper {

inline constexpr int kMelSampleRate = 16000;
inline constexpr int kMelFftSize = 400;
inline constexpr int kMelHopLength = 160;
inline constexpr int kMelWindowSamples = 480000;
inline constexpr int kMelFrames = kMelWindowSamples / kMelHopLength;  // 3000
inline constexpr int kMelFrequencyBins = kMelFftSize / 2 + 1;         // 201

inline constexpr const char* kMelArchitecture = "whisper-mel";
inline constexpr const char* kMelInputName = "audio";
inline constexpr const char* kMelOutputName = "melspectrogram_features";

/// The Slaney-scale mel filterbank over 0 … fMax Hz with Slaney area normalisation, row-major
/// [nMels][nFft / 2 + 1]: the weights that turn a power spectrum into mel-band energies.
[[nodiscard]] std::vector<float> slaneyMelFilterbank(int nMels, int nFft = kMelFftSize, int sampleRate = kMelSampleRate,
                                                     double fMax = 8000.0);

/// The description a mel model folder carries: "audio" [480000] float32 in,
/// "melspectrogram_features" [1, nMels, 1, 3000] of `outputType` out, parameter "n_mels", no weights.
[[nodiscard]] ModelDescription melModelDescription(int nMels, DataType outputType = DataType::float16);

}  // namespace quindle::platform::ml::whisper
