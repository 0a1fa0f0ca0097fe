// Learns how many seconds of transcription one second of recorded audio costs on this machine, from the
// last eight dictations of at least 5 s, and offers that rate for the countdown shown while a text is made.
// Not thread-safe: the dictation model calls it from the main thread.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "platform/foundation/defaults/SettingsStore.h"

namespace quindle::app {

// Where the learned rates live: the user-defaults entry "waitRatesGPU", an array of numbers in the order
// they were learned.
class WaitRateStore {
 public:
  virtual ~WaitRateStore() = default;
  // The stored rates; empty when the entry is missing or is not an array made entirely of numbers.
  [[nodiscard]] virtual std::vector<double> load() const = 0;
  virtual void save(const std::vector<double>& rates) = 0;
};

// The rates in the user-defaults store.
class DefaultsWaitRateStore : public WaitRateStore {
 public:
  explicit DefaultsWaitRateStore(
      platform::defaults::SettingsStore& defaults = platform::defaults::SettingsStore::standard());
  [[nodiscard]] std::vector<double> load() const override;
  // A store that cannot be written keeps the rates for this run only.
  void save(const std::vector<double>& rates) override;

 private:
  platform::defaults::SettingsStore& defaults_;
};

class WaitEstimate {
 public:
  static constexpr std::string_view kDefaultsKey = "waitRatesGPU";
  static constexpr double kInitialRate = 0.16;
  // Fixed overhead of a transcription, taken off each measurement and added back in the countdown.
  static constexpr double kOverheadSeconds = 0.7;

  using LogLine = std::function<void(std::string_view)>;

  // Logs through the application log.
  explicit WaitEstimate(WaitRateStore& store);
  WaitEstimate(WaitRateStore& store, LogLine log);

  // Seconds of transcription per second of audio: the median of the stored rates (the upper middle one for
  // an even count), or 0.16 with none.
  [[nodiscard]] double rate() const;

  // Stores the rate of one finished dictation, clamped to 0.03…1.0, keeping the latest eight, and logs the
  // new estimate. Recordings shorter than 5 s (or NaN) teach nothing.
  void learn(double recorded, double took);

 private:
  WaitRateStore& store_;
  LogLine log_;
};

}  // namespace quindle::app
