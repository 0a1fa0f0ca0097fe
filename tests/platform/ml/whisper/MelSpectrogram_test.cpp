#include "platform/ml/whisper/MelSpectrogram.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <thread>

#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/ml/Model.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/whisper/WhisperArchitectures.h"

namespace quindle::platform::ml::whisper {
namespace {

constexpr int kSamples = kMelWindowSamples;
constexpr int kFrames = kMelFrames;

std::shared_ptr<Model> melModel(int nMels, DataType outputType = DataType::float32) {
  return makeMelModel(melModelDescription(nMels, outputType), {});
}

MultiArray audioOf(const std::vector<float>& samples) {
  MultiArray a({kSamples}, DataType::float32);
  std::copy(samples.begin(), samples.end(), a.data<float>());
  return a;
}

MultiArray predict(const Model& model, const MultiArray& audio, const PredictionOptions& options = {}) {
  DictionaryFeatureProvider in;
  in.set(kMelInputName, audio);
  auto out = model.prediction(in, options);
  return *out->featureValue(kMelOutputName);
}

// mel[m][t] of a [1, n, 1, 3000] output.
float at(const MultiArray& mel, int m, int t) {
  return static_cast<float>(mel.valueAtOffset(mel.offsetOf({0, m, 0, t})));
}

// A cosine: mirrored at sample 0 it continues smoothly, so the reflected edge adds no click of its own.
std::vector<float> tone(double hz, float amplitude) {
  std::vector<float> x(kSamples);
  for (int i = 0; i < kSamples; ++i)
    x[static_cast<std::size_t>(i)] =
        amplitude * static_cast<float>(std::cos(2.0 * std::numbers::pi * hz * i / 16000.0));
  return x;
}

// Slaney's mel scale, written out here independently of the model.
double slaneyMel(double hz) {
  return hz < 1000.0 ? hz * 3.0 / 200.0 : 15.0 + 27.0 * std::log(hz / 1000.0) / std::log(6.4);
}

// The band whose centre lies nearest to `hz` on the mel scale: band b is centred at (b + 1) / (n + 1) of
// the way from 0 to 8 kHz in mel.
int nearestBand(double hz, int nMels) {
  const double melMax = slaneyMel(8000.0);
  return static_cast<int>(std::lround(slaneyMel(hz) / melMax * (nMels + 1))) - 1;
}

TEST(MelSpectrogram, SilenceGivesAConstantMap) {
  for (int nMels : {80, 128}) {
    SCOPED_TRACE(nMels);
    const MultiArray mel = predict(*melModel(nMels), audioOf(std::vector<float>(kSamples, 0.0f)));
    ASSERT_EQ(mel.shape(), (std::vector<int>{1, nMels, 1, kFrames}));
    // log10 of the 1e-10 floor is -10; (-10 + 4) / 4.
    for (float v : mel.toFloats()) ASSERT_EQ(v, -1.5f);
  }
}

TEST(MelSpectrogram, ToneEnergyLandsInItsBandAndFarBandsSitAtTheFloor) {
  struct Case {
    double hz;
    int nMels;
  };
  const Case cases[] = {{1000, 80}, {1000, 128}, {2500, 80}, {4000, 128}, {6000, 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.hz) + " Hz, " + std::to_string(c.nMels) + " bands");
    const MultiArray mel = predict(*melModel(c.nMels), audioOf(tone(c.hz, 0.5f)));
    const std::vector<float> all = mel.toFloats();
    const float top = *std::max_element(all.begin(), all.end());
    const float floor = top - 2.0f;  // the clamp at max - 8 in log10, after (x + 4) / 4
    EXPECT_EQ(*std::min_element(all.begin(), all.end()), floor);
    const int expected = nearestBand(c.hz, c.nMels);
    for (int t : {1, 700, 1500, 2998}) {
      int loudest = 0;
      for (int m = 1; m < c.nMels; ++m)
        if (at(mel, m, t) > at(mel, loudest, t)) loudest = m;
      EXPECT_LE(std::abs(loudest - expected), 1) << "frame " << t << " loudest band " << loudest;
      EXPECT_GT(at(mel, loudest, t), top - 0.05f) << "frame " << t;
      // Bands a good octave away from the tone hold nothing above the floor.
      for (int m = 0; m < c.nMels; ++m) {
        const double centreMel = slaneyMel(8000.0) * (m + 1) / (c.nMels + 1);
        if (std::abs(centreMel - slaneyMel(c.hz)) > 8.0) {
          ASSERT_EQ(at(mel, m, t), floor) << "band " << m;
        }
      }
    }
  }
}

TEST(MelSpectrogram, FramesAreCentredOnTheirHop) {
  // A click at sample 80,000 reaches the frames whose 400-sample window, centred on t × 160, covers it:
  // 499, 500 and 501. Frames starting (not centred) at t × 160 would be 498 to 500.
  std::vector<float> x(kSamples, 0.0f);
  x[80000] = 1.0f;
  const MultiArray mel = predict(*melModel(80), audioOf(x));
  for (int t = 495; t <= 505; ++t) {
    const bool reached = at(mel, 40, t) > -1.0f;
    EXPECT_EQ(reached, t >= 499 && t <= 501) << "frame " << t;
  }
}

TEST(MelSpectrogram, EdgesAreReflectedNotZeroPadded) {
  // A cosine with a crest on the first and on the last sample, mirrored at both ends, stays a steady tone,
  // so the first and last frames match the middle; zero padding would smear a step across every band of
  // the edge frames.
  const MultiArray mel = predict(*melModel(80), audioOf(tone(8000.0 * 60 / (kSamples - 1), 0.5f)));
  const std::vector<float> all = mel.toFloats();
  const float top = *std::max_element(all.begin(), all.end());
  for (int edge : {0, kFrames - 1}) {
    SCOPED_TRACE(edge);
    for (int m = 0; m < 80; ++m) {
      const float middle = at(mel, m, 1500);
      // Bands within 20 dB of the loudest carry the tone and match closely; the rest, down at the leakage
      // level where the frame's phase matters, must at least not rise as they would above a step.
      if (middle > top - 0.5f) {
        EXPECT_NEAR(at(mel, m, edge), middle, 0.02f) << "band " << m;
      } else {
        EXPECT_LT(at(mel, m, edge), middle + 0.25f) << "band " << m;
      }
    }
  }
}

TEST(MelSpectrogram, ReadsAudioThroughItsStride) {
  // Every other element of a buffer twice as long; the elements in between are noise that must not leak in.
  const std::vector<float> x = tone(1500.0, 0.3f);
  auto buffer = std::make_shared<std::vector<float>>(2 * static_cast<std::size_t>(kSamples), 0.0f);
  for (int i = 0; i < kSamples; ++i) {
    (*buffer)[2 * static_cast<std::size_t>(i)] = x[static_cast<std::size_t>(i)];
    (*buffer)[2 * static_cast<std::size_t>(i) + 1] = (i % 7) * 0.1f;
  }
  const MultiArray strided = MultiArray::wrap(buffer->data(), {kSamples}, {2}, DataType::float32, buffer);
  auto model = melModel(80);
  EXPECT_EQ(predict(*model, strided).toFloats(), predict(*model, audioOf(x)).toFloats());
}

TEST(MelSpectrogram, HalfPrecisionOutputRoundsTheSameValues) {
  const MultiArray audio = audioOf(tone(3000.0, 0.2f));
  const std::vector<float> full = predict(*melModel(128, DataType::float32), audio).toFloats();
  const MultiArray half = predict(*melModel(128, DataType::float16), audio);
  EXPECT_EQ(half.dataType(), DataType::float16);
  const std::vector<float> rounded = half.toFloats();
  for (std::size_t i = 0; i < full.size(); ++i) ASSERT_EQ(rounded[i], Float16(full[i]).toFloat()) << i;
}

TEST(MelSpectrogram, RepeatedAndConcurrentPredictionsDoNotShareState) {
  auto model = melModel(80);
  const MultiArray loud = audioOf(tone(2000.0, 0.9f));
  const MultiArray silent = audioOf(std::vector<float>(kSamples, 0.0f));
  const std::vector<float> loudMel = predict(*model, loud).toFloats();
  // A window after a loud one must not inherit its maximum.
  for (float v : predict(*model, silent).toFloats()) ASSERT_EQ(v, -1.5f);

  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int k = 0; k < 3; ++k) {
    threads.emplace_back([&, k] {
      for (int i = 0; i < 2; ++i) {
        const bool useLoud = (k + i) % 2 == 0;
        const std::vector<float> got = predict(*model, useLoud ? loud : silent).toFloats();
        if (useLoud ? got != loudMel : got != std::vector<float>(got.size(), -1.5f)) ++wrong;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

TEST(MelSpectrogram, WritesIntoAGivenOutputBacking) {
  auto model = melModel(80);
  MultiArray backing({1, 80, 1, kFrames}, DataType::float32);
  PredictionOptions options;
  options.outputBackings.emplace(kMelOutputName, backing);
  const MultiArray out = predict(*model, audioOf(std::vector<float>(kSamples, 0.0f)), options);
  EXPECT_TRUE(out.sharesStorageWith(backing));
  EXPECT_EQ(backing.value(12345), -1.5);
}

TEST(MelSpectrogram, RejectsBadInputNamingTheFeature) {
  auto model = melModel(80);
  MultiArray nan({kSamples}, DataType::float32);
  nan.setValue(1234, std::nan(""));
  MultiArray infinite({kSamples}, DataType::float32);
  infinite.setValue(kSamples - 1, -HUGE_VAL);
  struct Case {
    const char* name;
    MultiArray audio;
    const char* expected;
  };
  const Case cases[] = {
      {"short window", MultiArray({kSamples - 1}, DataType::float32), "input feature 'audio' has shape [479999]"},
      {"two dimensions", MultiArray({1, kSamples}, DataType::float32), "input feature 'audio' has shape [1, 480000]"},
      {"integers", MultiArray({kSamples}, DataType::int32), "input feature 'audio' holds int32, expected float32"},
      {"not a number", nan, "input feature 'audio' holds nan at sample 1234"},
      {"infinite", infinite, "input feature 'audio' holds -inf at sample 479999"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      (void)predict(*model, c.audio);
      ADD_FAILURE() << "accepted";
    } catch (const ModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
  DictionaryFeatureProvider misnamed;
  misnamed.set("Audio", MultiArray({kSamples}, DataType::float32));
  EXPECT_THROW((void)model->prediction(misnamed), ModelError);
}

TEST(MelSpectrogram, RejectsDescriptionsItCannotCompute) {
  struct Case {
    const char* name;
    void (*edit)(ModelDescription&);
    const char* expected;
  };
  const Case cases[] = {
      {"64 bands", [](ModelDescription& d) { d.parametersJson = R"({"n_mels": 64})"; }, "'n_mels' is 64"},
      {"bands as text", [](ModelDescription& d) { d.parametersJson = R"({"n_mels": "80"})"; }, "'n_mels' is \"80\""},
      {"no bands", [](ModelDescription& d) { d.parametersJson = "{}"; }, "'n_mels' is missing"},
      {"short audio", [](ModelDescription& d) { d.inputs[0].shape = {16000}; }, "input 'audio' has shape [16000]"},
      {"renamed audio", [](ModelDescription& d) { d.inputs[0].name = "samples"; }, "input 'audio' is not described"},
      {"band count differs",
       [](ModelDescription& d) {
         d.outputs[0].shape = {1, 128, 1, 3000};
       },
       "output 'melspectrogram_features' has shape [1, 128, 1, 3000], must be [1, 80, 1, 3000]"},
      {"integer output", [](ModelDescription& d) { d.outputs[0].type = DataType::int32; },
       "output 'melspectrogram_features' holds int32"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelDescription d = melModelDescription(80);
    c.edit(d);
    try {
      (void)makeMelModel(d, {});
      ADD_FAILURE() << "accepted";
    } catch (const ModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("whisper-mel"), std::string::npos) << e.what();
    }
  }
}

TEST(MelSpectrogram, LoadsFromACompiledModelFolder) {
  const auto folder = std::filesystem::temp_directory_path() / ("quindle-mel-folder-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder / "MelSpectrogram.mlmodelc");
  const auto modelFolder = folder / "MelSpectrogram.mlmodelc";
  std::ofstream(modelFolder / kDescriptionFileName) << melModelDescription(128).serialize(modelFolder);
  auto model = loadModel(modelFolder);
  EXPECT_EQ(model->modelDescription().output(kMelOutputName)->shape, (std::vector<int>{1, 128, 1, kFrames}));
  EXPECT_EQ(predict(*model, audioOf(std::vector<float>(kSamples, 0.0f))).dataType(), DataType::float16);
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace quindle::platform::ml::whisper
