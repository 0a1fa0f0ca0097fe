// A downloaded model kept in a weight form other than the one this processor runs fastest
// (defaultWeightForm) is imported again in that form once, in the background: the checkpoint on disk is
// read again, never downloaded again, and the folder keeps loading in its old form until each network's
// new description and packed copy are in place (reimportCheckpoint). The work runs on a thread of its own
// at the scheduler's idle priority, with a pool of that one thread, so it takes only processor time no
// dictation wants and never the engine's own pool, whose loops would run on their caller alone while
// another holds it.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace quindle::engine {

class WeightFormUpgrade {
 public:
  /// Starts re-importing `modelFolder` in `form` when the folder holds its own checkpoint (config.json and
  /// model.safetensors beside the compiled models) imported in another form; null when there is nothing
  /// to do.
  [[nodiscard]] static std::unique_ptr<WeightFormUpgrade> startIfNeeded(const std::filesystem::path& modelFolder,
                                                                        const std::string& form);
  /// Waits for the work to end.
  ~WeightFormUpgrade();
  WeightFormUpgrade(const WeightFormUpgrade&) = delete;
  WeightFormUpgrade& operator=(const WeightFormUpgrade&) = delete;

  /// Waits for the work to end; whether the folder now holds the new form.
  bool wait();

 private:
  WeightFormUpgrade(std::filesystem::path folder, std::string from, std::string to);
  void run();

  std::filesystem::path folder_;
  std::string from_, to_;
  std::atomic<bool> succeeded_{false};
  std::thread thread_;
};

}  // namespace quindle::engine
