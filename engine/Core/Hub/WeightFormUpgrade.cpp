/*
 * Re-imports a model folder in another weight form on a background thread. startIfNeeded decides
 * whether there is work and hands out the running job; its owner learns the outcome through wait,
 * which the destructor also calls.
 */
#include "engine/Core/Hub/WeightFormUpgrade.h"

#include <pthread.h>
#include <sched.h>

#include <chrono>
#include <cstdio>

#include "engine/Core/Common/Logging.h"
#include "platform/ml/ThreadPool.h"
#include "platform/ml/whisper/CheckpointImporter.h"

namespace quindle::engine {

namespace fs = std::filesystem;

std::unique_ptr<WeightFormUpgrade> WeightFormUpgrade::startIfNeeded(const fs::path& modelFolder,
                                                                    const std::string& form) {
  // With the error code overload, a path that can't be examined counts as absent and no job
  // starts.
  std::error_code ec;
  if (!fs::is_regular_file(modelFolder / "config.json", ec) ||
      !fs::is_regular_file(modelFolder / "model.safetensors", ec))
    return nullptr;
  const auto stored = platform::ml::whisper::importedWeightForm(modelFolder);
  if (!stored || *stored == form) return nullptr;
  return std::unique_ptr<WeightFormUpgrade>(new WeightFormUpgrade(modelFolder, *stored, form));
}

WeightFormUpgrade::WeightFormUpgrade(fs::path folder, std::string from, std::string to)
    : folder_(std::move(folder)), from_(std::move(from)), to_(std::move(to)) {
  // Started in the constructor body, after the strings that run reads are set. The thread keeps
  // `this`, so the object must stay at its address until joined.
  thread_ = std::thread([this] { run(); });
}

// Destroying a joinable std::thread ends the process, so this blocks until the import is over.
WeightFormUpgrade::~WeightFormUpgrade() { (void)wait(); }

bool WeightFormUpgrade::wait() {
  // The check permits repeated calls, and the join makes the thread's write to succeeded_ visible
  // here.
  if (thread_.joinable()) thread_.join();
  return succeeded_;
}

void WeightFormUpgrade::run() {
  // Idle scheduling lets other work go first. The result is ignored, so a refusal just means
  // normal scheduling.
  sched_param idle{};
  (void)::pthread_setschedparam(::pthread_self(), SCHED_IDLE, &idle);
  const auto started = std::chrono::steady_clock::now();
  Logging::info("Importing the model in " + folder_.string() + " again in the " + to_ + " weight form (was " + from_ +
                ")");
  try {
    platform::ml::whisper::reimportCheckpoint(folder_, to_, std::make_shared<platform::ml::ThreadPool>(1));
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.1f",
                  std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    Logging::info("The model in " + folder_.string() + " is now in the " + to_ + " weight form (" + seconds + "s)");
    // Set after the import has returned; a std::exception skips it and ends in the log, as one
    // leaving the thread would terminate the process.
    succeeded_ = true;
  } catch (const std::exception& e) {
    Logging::error("The model in " + folder_.string() + " stays in the " + from_ + " weight form: " + e.what());
  }
}

}  // namespace quindle::engine
