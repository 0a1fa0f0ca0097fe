// The engine helper role of the executable: started with "--engine-helper", it owns the speech engine,
// reads request frames from standard input and answers each with one reply frame on standard output,
// in order, until its input ends. Nothing but reply frames ever reaches standard output.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/EngineKit.h"
#include "core/EngineReply.h"
#include "core/LocalEngine.h"

namespace quindle::core::EngineHelper {

inline constexpr std::string_view argument = "--engine-helper";

// Tests only: the sampling seed (decimal), read once as the helper starts, so that a text sampled at a
// temperature above 0 repeats from run to run. The application never sets it.
inline constexpr std::string_view kTestSeedVariable = "QUINDLE_TEST_SEED";

// Exit statuses of the helper process.
inline constexpr int kExitInputEnded = 0;   // input ended, or a reply could not be written
inline constexpr int kExitUnencodable = 3;  // a reply could not be encoded (a non-finite number)

// Loads one engine: (compute units, warm up?) -> a loaded engine, or throws.
using EngineLoader =
    std::function<std::unique_ptr<LocalEngine>(const std::optional<engine::ModelComputeOptions>& compute, bool warm)>;

// The helper's request handler. One per helper process; handle() is called by one thread at a time.
class HelperState {
 public:
  // `variant` names the model; `compute` the main engine's compute units (absent: the engine's defaults).
  HelperState(std::string variant, std::optional<engine::ModelComputeOptions> compute, EngineKitFactory factory);
  // With an engine loader of the caller's own (tests, scripted engines).
  HelperState(std::optional<engine::ModelComputeOptions> compute, EngineLoader loader);

  // The cached engine, or a newly loaded one: the main engine is warmed up when it loads; the fallback
  // engine is loaded with the fallback compute units and logged. A failed load stores nothing.
  [[nodiscard]] LocalEngine& engine(bool fallback);
  /// Runs the main engine's warm-up when one is still to run (see LocalEngine::settle).
  void settle();

  // Decodes the request, obtains its engine and runs its op. Never throws: every failure becomes a
  // reply with ok false and the failure's description. The reply's footprintMB is 0.
  [[nodiscard]] EngineReply handle(std::string_view json, std::span<const float> samples);

  [[nodiscard]] bool mainLoaded() const { return main_ != nullptr; }
  [[nodiscard]] bool fallbackLoaded() const { return fallback_ != nullptr; }

 private:
  std::optional<engine::ModelComputeOptions> compute_;
  EngineLoader loader_;
  std::unique_ptr<LocalEngine> main_;
  std::unique_ptr<LocalEngine> fallback_;
};

// The compute units of the fallback engine.
[[nodiscard]] engine::ModelComputeOptions fallbackCompute();

// Serves requests from `inFd`, writing replies to `outFd`, until the input ends. `footprint` measures
// the footprint written into every reply. Returns the exit status (kExitInputEnded or kExitUnencodable).
[[nodiscard]] int serve(int inFd, int outFd, HelperState& state,
                        const std::function<double()>& footprint = &LocalEngine::footprintMB);

// Fixes the sampling seed to the variable's value (nullptr: not set); a value that is no number is logged
// and ignored.
void fixSamplingSeed(const char* value);

// The helper's main: keeps the reply channel to itself (anything else that writes to standard output
// goes to standard error instead), serves standard input, and ends the process with serve's status.
[[noreturn]] void run(std::string variant, std::optional<engine::ModelComputeOptions> compute,
                      EngineKitFactory factory);

}  // namespace quindle::core::EngineHelper
