/*
 * Plays the speech engine in process: the factory builds kits, and each kit turns a transcribe or
 * detectLanguage call into an EngineCall, has the shared ScriptedEngines number and log it, and
 * then asks the current script for the answer. Scripts, log and load counts live in
 * ScriptedEngines behind one mutex, so it must outlive its factory and the kits. ModelHome and
 * Recording supply the model folder and the audio such tests need.
 */
#include "tests/support/ScriptedSpeechEngine.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include <unistd.h>

#include "core/EngineHelper.h"
#include "tests/support/TestAudio.h"

namespace quindle::testsupport {

namespace {

// Steps through whole, non-overlapping windows from the start; a shorter tail is ignored, so a
// burst that lies only in the tail does not raise the level.
float loudestWindow(std::span<const float> samples) {
  float best = 0;
  for (std::size_t i = 0; i + kWin <= samples.size(); i += kWin) best = std::max(best, rms(samples.data() + i, kWin));
  return best;
}

float peak(std::span<const float> samples) {
  float best = 0;
  for (float s : samples) best = std::max(best, std::fabs(s));
  return best;
}

}  // namespace

// The tolerance scales with the target: 0.1 accepts about 0.098 to 0.102, while a target of 0
// matches only a level of exactly 0.
bool EngineCall::near(float target) const { return std::fabs(level - target) <= 0.02f * target; }

std::string EngineCall::language() const { return options && options->language ? *options->language : ""; }

// At 16000 samples per second, a call of 32000 samples yields one segment from 0 to 2 s. Empty
// text still yields one result, with no segments, not an empty list.
std::vector<engine::TranscriptionResult> say(const std::string& text, const EngineCall& call) {
  if (text.empty()) return {engine::TranscriptionResult{}};
  return results(Said{{{0, static_cast<float>(call.samples) / 16000.0f, text}}});
}

std::vector<engine::TranscriptionResult> results(const Said& said) {
  engine::TranscriptionResult result;
  for (std::size_t i = 0; i < said.segments.size(); ++i) {
    engine::TranscriptionSegment segment;
    segment.id = static_cast<std::int64_t>(i);
    segment.start = said.segments[i].start;
    segment.end = said.segments[i].end;
    segment.text = said.segments[i].text;
    // The space goes in only once there is text, so "a" and "b" become "a b" without a leading
    // space.
    if (!result.text.empty()) result.text += " ";
    result.text += said.segments[i].text;
    result.segments.push_back(std::move(segment));
  }
  return {std::move(result)};
}

class ScriptedEngines::Kit final : public core::EngineKit {
 public:
  Kit(ScriptedEngines& owner, bool fallback) : owner_(owner), fallback_(fallback) {}

  std::vector<engine::TranscriptionResult> transcribe(std::span<const float> samples,
                                                      const std::optional<engine::DecodingOptions>& options) override {
    EngineCall call;
    call.kind = EngineCall::Kind::run;
    call.fallback = fallback_;
    call.samples = samples.size();
    call.level = loudestWindow(samples);
    call.options = options;
    // The warm-up: the main engine's first call, 2 s of noise no louder than 0.01.
    call.warmUp = !fallback_ && !warmedUp_ && samples.size() == 32000 && peak(samples) <= 0.01f;
    // Set by the first transcribe call whatever it was, so a later quiet 2 s recording counts as
    // an ordinary run.
    warmedUp_ = true;
    // The returned copy carries the index and arrival time, which the script is meant to see.
    call = owner_.record(call);
    // Warm-ups are logged but never reach the script, so a script's first call is the test's own.
    if (call.warmUp) return {};
    RunScript script;
    {
      // The script is copied under the lock and run outside it; the mutex is not recursive, so a
      // script calling calls() or onRun() would otherwise deadlock.
      std::lock_guard lock(owner_.mutex_);
      script = owner_.run_;
    }
    return script(call);
  }

  std::map<std::string, float> detectLanguage(std::span<const float> samples) override {
    EngineCall call;
    call.kind = EngineCall::Kind::lang;
    call.fallback = fallback_;
    call.samples = samples.size();
    call.level = loudestWindow(samples);
    call = owner_.record(call);
    LangScript script;
    {
      std::lock_guard lock(owner_.mutex_);
      script = owner_.lang_;
    }
    return script(call);
  }

 private:
  ScriptedEngines& owner_;
  const bool fallback_;
  bool warmedUp_ = false;
};

ScriptedEngines::ScriptedEngines()
    : run_([](const EngineCall&) { return std::vector<engine::TranscriptionResult>{}; }),
      lang_([](const EngineCall&) {
        return std::map<std::string, float>{{"de", 0.0f}};
      }),
      load_([](bool) {}) {}

void ScriptedEngines::onRun(RunScript script) {
  std::lock_guard lock(mutex_);
  run_ = std::move(script);
}

void ScriptedEngines::onLang(LangScript script) {
  std::lock_guard lock(mutex_);
  lang_ = std::move(script);
}

void ScriptedEngines::onLoad(LoadScript script) {
  std::lock_guard lock(mutex_);
  load_ = std::move(script);
}

core::EngineKitFactory ScriptedEngines::factory() {
  return [this](const core::EngineKitConfig& config) -> std::unique_ptr<core::EngineKit> {
    const auto fb = core::EngineHelper::fallbackCompute();
    // All three compute units must match for a kit to count as the fallback; a config without
    // compute options counts as the main engine.
    const bool fallback = config.computeOptions &&
                          config.computeOptions->audioEncoderCompute == fb.audioEncoderCompute &&
                          config.computeOptions->textDecoderCompute == fb.textDecoderCompute &&
                          config.computeOptions->melCompute == fb.melCompute;
    LoadScript script;
    {
      std::lock_guard lock(mutex_);
      // Counted before the load script runs, so loads that fail by throwing are included.
      ++loads_[fallback ? 1 : 0];
      script = load_;
    }
    script(fallback);
    return std::make_unique<Kit>(*this, fallback);
  };
}

EngineCall ScriptedEngines::record(EngineCall call) {
  call.at = std::chrono::steady_clock::now();
  std::lock_guard lock(mutex_);
  if (!call.warmUp) {
    // Numbering is separate per kind and engine: main run, main lang, main run get indices 0, 0,
    // 1.
    int index = 0;
    for (const auto& c : calls_) {
      if (!c.warmUp && c.kind == call.kind && c.fallback == call.fallback) ++index;
    }
    call.index = index;
  }
  calls_.push_back(call);
  return call;
}

std::vector<EngineCall> ScriptedEngines::calls(bool withWarmUps) const {
  std::lock_guard lock(mutex_);
  std::vector<EngineCall> out;
  for (const auto& c : calls_) {
    if (withWarmUps || !c.warmUp) out.push_back(c);
  }
  return out;
}

std::vector<EngineCall> ScriptedEngines::runs(bool fallback) const {
  std::vector<EngineCall> out;
  // calls() takes the mutex itself, so it must not be held here.
  for (const auto& c : calls()) {
    if (c.kind == EngineCall::Kind::run && c.fallback == fallback) out.push_back(c);
  }
  return out;
}

int ScriptedEngines::loads(bool fallback) const {
  std::lock_guard lock(mutex_);
  return loads_[fallback ? 1 : 0];
}

// Indices start again from 0 afterwards, since they are counted from the log; the load counts
// stay.
void ScriptedEngines::clearCalls() {
  std::lock_guard lock(mutex_);
  calls_.clear();
}

ModelHome::ModelHome(const std::string& variant, bool withModel)
    : root_(std::filesystem::temp_directory_path() /
            ("quindle-models-" + std::to_string(::getpid()) + "-" + std::to_string(std::rand()))),
      variant_(variant) {
  // The old value is copied before the variable is replaced, because getenv's pointer may not
  // survive setenv.
  if (const char* old = std::getenv("XDG_DATA_HOME")) previous_ = old;
  std::filesystem::create_directories(root_);
  ::setenv("XDG_DATA_HOME", root_.c_str(), 1);
  if (withModel) std::filesystem::create_directories(modelFolder() / "AudioEncoder.mlmodelc");
}

ModelHome::~ModelHome() {
  if (previous_) {
    ::setenv("XDG_DATA_HOME", previous_->c_str(), 1);
  } else {
    ::unsetenv("XDG_DATA_HOME");
  }
  // The error_code overload keeps a failed cleanup from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(root_, ignored);
}

std::filesystem::path ModelHome::modelFolder() const {
  return root_ / "Tarnwick" / "models" / "dovetaneinc" / "sonarel-coreml" / variant_;
}

void ModelHome::removeModel() { std::filesystem::remove_all(modelFolder()); }

Recording& Recording::silence(double seconds) {
  // Rounding instead of truncating keeps lengths exact when seconds * 16000 lands just below a
  // whole number; 0.02 s gives 320 samples.
  samples_.resize(samples_.size() + static_cast<std::size_t>(std::lround(seconds * 16000.0)), 0.0f);
  return *this;
}

Recording& Recording::tone(double seconds, float level) {
  const std::size_t start = samples_.size();
  const auto length = static_cast<std::size_t>(std::lround(seconds * 16000.0));
  samples_.resize(start + length, 0.0f);
  addTone(samples_, start, length, level);
  return *this;
}

}  // namespace quindle::testsupport
