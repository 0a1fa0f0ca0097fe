// An in-process speech engine for the transcriber's tests: a script chooses each call's answer from
// what the call carries (its samples, their loudness, its options, which engine), and every call is
// logged. Engines are built through an EngineKitFactory, so the transcriber's own loading code runs;
// the fallback engine is recognised by its compute units.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/EngineKit.h"
#include "engine/Core/Results/TranscriptionResult.h"

namespace quindle::testsupport {

struct EngineCall {
  enum class Kind { run, lang };
  Kind kind = Kind::run;
  bool fallback = false;  // the engine built with the fallback compute units
  bool warmUp = false;    // the main engine's warm-up at load (2 s of faint noise)
  std::size_t samples = 0;
  float level = 0;  // RMS of the loudest 320-sample window (0 for fewer samples)
  std::optional<engine::DecodingOptions> options;
  int index = 0;                             // 0-based among the calls of this kind and engine, warm-ups not counted
  std::chrono::steady_clock::time_point at;  // when the call arrived

  [[nodiscard]] bool near(float rms) const;    // level within 2 % of rms
  [[nodiscard]] std::string language() const;  // the options' language, "" without
};

// One segment [start, end) seconds with a text, or several; results are one TranscriptionResult.
struct Said {
  struct Segment {
    float start = 0;
    float end = 0;
    std::string text;
  };
  std::vector<Segment> segments;
};

// A result whose one segment spans the whole call with `text` ("" gives a result without text).
[[nodiscard]] std::vector<engine::TranscriptionResult> say(const std::string& text, const EngineCall& call);
[[nodiscard]] std::vector<engine::TranscriptionResult> results(const Said& said);

class ScriptedEngines {
 public:
  using RunScript = std::function<std::vector<engine::TranscriptionResult>(const EngineCall&)>;
  using LangScript = std::function<std::map<std::string, float>(const EngineCall&)>;
  // Called inside a load, before it succeeds; throw to fail it. Gets whether it loads the fallback.
  using LoadScript = std::function<void(bool fallback)>;

  ScriptedEngines();

  // Script setters; safe while no call runs. The defaults: run says "", lang says {"de": 0}.
  void onRun(RunScript script);
  void onLang(LangScript script);
  void onLoad(LoadScript script);

  // The factory to hand to the transcriber.
  [[nodiscard]] core::EngineKitFactory factory();

  // Calls in the order they arrived, warm-ups excluded unless asked for.
  [[nodiscard]] std::vector<EngineCall> calls(bool withWarmUps = false) const;
  [[nodiscard]] std::vector<EngineCall> runs(bool fallback) const;
  [[nodiscard]] int loads(bool fallback) const;
  void clearCalls();

 private:
  class Kit;
  friend class Kit;
  EngineCall record(EngineCall call);

  mutable std::mutex mutex_;
  RunScript run_;
  LangScript lang_;
  LoadScript load_;
  std::vector<EngineCall> calls_;
  int loads_[2] = {0, 0};
};

// A data folder holding a compiled-model entry for `variant`, set as XDG_DATA_HOME while it lives.
class ModelHome {
 public:
  explicit ModelHome(const std::string& variant = "openai_whisper-large-v3_turbo", bool withModel = true);
  ~ModelHome();
  ModelHome(const ModelHome&) = delete;
  ModelHome& operator=(const ModelHome&) = delete;

  [[nodiscard]] const std::filesystem::path& root() const { return root_; }
  [[nodiscard]] std::filesystem::path modelFolder() const;
  void removeModel();

 private:
  std::filesystem::path root_;
  std::string variant_;
  std::optional<std::string> previous_;
};

// Builds recordings of silence and tones whose windows line up with the chunker's 20 ms windows.
class Recording {
 public:
  Recording& silence(double seconds);
  // A 500 Hz tone of the given RMS; `seconds` should be a multiple of 0.02.
  Recording& tone(double seconds, float rms);
  [[nodiscard]] const std::vector<float>& samples() const { return samples_; }
  [[nodiscard]] double seconds() const { return static_cast<double>(samples_.size()) / 16000.0; }

 private:
  std::vector<float> samples_;
};

}  // namespace quindle::testsupport
