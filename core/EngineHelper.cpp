#include "core/EngineHelper.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "core/CoreLog.h"
#include "core/EngineRequest.h"
#include "core/Wire.h"
#include "engine/Core/Text/SamplingSeed.h"
#include "platform/foundation/json/Json.h"
#include "platform/ml/PackedCopy.h"

namespace quindle::core::EngineHelper {

namespace json = platform::json;

engine::ModelComputeOptions fallbackCompute() {
  using Units = engine::MLComputeUnits;
  return engine::ModelComputeOptions(Units::cpuAndGPU, Units::cpuAndNeuralEngine, Units::cpuAndNeuralEngine,
                                     Units::cpuOnly);
}

HelperState::HelperState(std::string variant, std::optional<engine::ModelComputeOptions> compute,
                         EngineKitFactory factory)
    : compute_(std::move(compute)),
      loader_([variant = std::move(variant), factory = std::move(factory)](
                  const std::optional<engine::ModelComputeOptions>& units, bool warm) {
        return LocalEngine::load(variant, units, warm, factory);
      }) {}

HelperState::HelperState(std::optional<engine::ModelComputeOptions> compute, EngineLoader loader)
    : compute_(std::move(compute)), loader_(std::move(loader)) {}

LocalEngine& HelperState::engine(bool fallback) {
  if (fallback) {
    if (!fallback_) {
      const auto started = std::chrono::steady_clock::now();
      auto loaded = loader_(fallbackCompute(), false);
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      char line[96];
      std::snprintf(line, sizeof line, "engine: fallback engine loaded in %.1fs", seconds);
      CoreLog::write(line);
      fallback_ = std::move(loaded);
    }
    return *fallback_;
  }
  if (!main_) main_ = loader_(compute_, true);
  return *main_;
}

void HelperState::settle() {
  if (main_) main_->settle();
}

EngineReply HelperState::handle(std::string_view json, std::span<const float> samples) {
  EngineRequest request;
  try {
    request = json::decode<EngineRequest>(json);
  } catch (const std::exception& e) {
    return EngineReply::failure(e.what());
  }
  try {
    LocalEngine& engine = this->engine(request.fallback);
    EngineReply reply;
    const auto started = std::chrono::steady_clock::now();
    if (request.op == "run") {
      reply.results = engine.kit().transcribe(samples, request.options.value_or(engine::DecodingOptions{}));
    } else if (request.op == "lang") {
      reply.probs = engine.languageProbs(samples);
    }
    // The engine's own time for the call, without the wire and the application's work around it.
    char line[128];
    std::snprintf(line, sizeof line, "engine: helper %s of %.2fs audio took %.3fs", request.op.c_str(),
                  static_cast<double>(samples.size()) / 16000.0,
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    CoreLog::write(line);
    reply.ok = true;
    return reply;
  } catch (const std::exception& e) {
    return EngineReply::failure(e.what());
  } catch (...) {
    return EngineReply::failure("?");
  }
}

int serve(int inFd, int outFd, HelperState& state, const std::function<double()>& footprint) {
  for (;;) {
    Wire::Frame frame;
    try {
      frame = Wire::readFrame(inFd);
    } catch (...) {
      return kExitInputEnded;  // end of input, or the input cannot be read any more
    }
    EngineReply reply = state.handle(frame.json, frame.samples);
    frame = {};  // the request's audio is not needed while the reply is written
    reply.footprintMB = footprint();
    std::string text;
    try {
      text = json::encode(reply);
    } catch (...) {
      return kExitUnencodable;
    }
    try {
      Wire::write(outFd, text, {});
    } catch (...) {
      return kExitInputEnded;
    }
    // After the reply: the model is ready when it is loaded, and the warm-up runs on this thread, which
    // serves the requests that come meanwhile once it is done.
    state.settle();
  }
}

void fixSamplingSeed(const char* value) {
  if (value == nullptr) return;
  const std::optional<std::uint64_t> seed = engine::parseSamplingSeed(value);
  if (!seed) {
    CoreLog::write(std::string("engine: ") + std::string(kTestSeedVariable) + " ignored, not a number: " + value);
    return;
  }
  engine::setSamplingSeed(seed);
  CoreLog::write("engine: sampling seed fixed by " + std::string(kTestSeedVariable) + "=" + std::to_string(*seed));
}

void run(std::string variant, std::optional<engine::ModelComputeOptions> compute, EngineKitFactory factory) {
  // Replies get a descriptor of their own; standard output then points at standard error, so that a
  // library printing to stdout cannot corrupt the frame stream.
  const int replies = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (replies < 0) std::_Exit(kExitInputEnded);
  std::fflush(stdout);
  ::dup2(STDERR_FILENO, STDOUT_FILENO);
  // A stored copy of packed weights found damaged or stale says so in the helper's log.
  platform::ml::setPackedCopyLog([](std::string_view line) { CoreLog::write("engine: " + std::string(line)); });
  fixSamplingSeed(std::getenv(std::string(kTestSeedVariable).c_str()));
  HelperState state(std::move(variant), std::move(compute), std::move(factory));
  const int status = serve(STDIN_FILENO, replies, state);
  CoreLog::flush();
  std::fflush(nullptr);
  // _Exit: static engine objects and their thread pools are left to the kernel, so that ending the
  // helper can never hang or crash in teardown after its last reply.
  std::_Exit(status);
}

}  // namespace quindle::core::EngineHelper
