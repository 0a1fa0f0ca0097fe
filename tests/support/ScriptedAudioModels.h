// A mel extractor and an audio encoder for window-loop tests: no model, tiny outputs. The extractor
// records every padded window it is given; the encoder's output carries the window's number in
// element 0 so that later stages can tell the windows apart.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "engine/Core/Common/TaskCancellation.h"
#include "engine/Core/Models/AudioEncoder.h"
#include "engine/Core/Models/FeatureExtractor.h"

namespace quindle::testsupport {

class ScriptedFeatureExtractor final : public engine::FeatureExtracting {
 public:
  struct Window {
    int length = 0;
    std::vector<float> head;  // the first samples
    float at(int i) const { return i < static_cast<int>(head.size()) ? head[i] : 0.0f; }
  };
  int keep = 4;  // how many leading samples each recorded window keeps
  std::vector<Window> windows;
  // Sample indices to record besides the head, as (index, value) pairs per window.
  std::vector<int> probes;
  std::vector<std::vector<float>> probed;
  bool answerNothing = false;

  [[nodiscard]] std::optional<int> melCount() const override { return 80; }
  [[nodiscard]] std::optional<platform::ml::MultiArray> logMelSpectrogram(
      const platform::ml::MultiArray& audio) override {
    engine::checkCancellation();
    Window w;
    w.length = static_cast<int>(audio.count());
    for (int i = 0; i < keep && i < w.length; ++i) w.head.push_back(static_cast<float>(audio.value(i)));
    std::vector<float> p;
    for (int i : probes) p.push_back(i < w.length ? static_cast<float>(audio.value(i)) : -999.0f);
    probed.push_back(std::move(p));
    windows.push_back(std::move(w));
    if (answerNothing) return std::nullopt;
    platform::ml::MultiArray mel({1}, platform::ml::DataType::float32);
    mel.setValue(0, static_cast<double>(windows.size() - 1));
    return mel;
  }
};

class ScriptedAudioEncoder final : public engine::AudioEncoding {
 public:
  int runs = 0;
  bool answerNothing = false;
  std::vector<int> warmUpFrames;  // the frames of each window encoded as a warm-up
  [[nodiscard]] std::optional<platform::ml::MultiArray> warmUpFeatures(const platform::ml::MultiArray& features,
                                                                       int frames) override {
    warmUpFrames.push_back(frames);
    return encodeFeatures(features);
  }
  [[nodiscard]] std::optional<int> embedSize() const override { return 4; }
  [[nodiscard]] std::optional<platform::ml::MultiArray> encodeFeatures(
      const platform::ml::MultiArray& features) override {
    engine::checkCancellation();
    ++runs;
    if (answerNothing) return std::nullopt;
    platform::ml::MultiArray out({1, 4, 1, 1}, platform::ml::DataType::float32);
    out.setValue(0, features.value(0));
    return out;
  }
};

}  // namespace quindle::testsupport
