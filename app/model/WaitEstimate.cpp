/*
 * Each finished dictation becomes one clamped sample, appended to the stored list, while the
 * estimate is the median of that list. Nothing is cached here: learning and estimating both reload
 * from the store, the only state they share.
 */
#include "app/model/WaitEstimate.h"

#include "app/base/Log.h"
#include "platform/foundation/json/Json.h"
#include "platform/foundation/logfile/LogFile.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace quindle::app {
namespace {

constexpr double kMinRecorded = 5.0;
constexpr std::size_t kKept = 8;

}  // namespace

DefaultsWaitRateStore::DefaultsWaitRateStore(platform::defaults::SettingsStore& defaults) : defaults_(defaults) {}

std::vector<double> DefaultsWaitRateStore::load() const {
  const auto stored = defaults_.object(WaitEstimate::kDefaultsKey);
  if (!stored || !stored->is_array()) return {};
  std::vector<double> rates;
  rates.reserve(stored->size());
  for (const auto& v : *stored) {
    // One non-number discards the whole list, so the next learn() overwrites the entry with a
    // single sample.
    if (!v.is_number()) return {};
    rates.push_back(v.get<double>());
  }
  return rates;
}

void DefaultsWaitRateStore::save(const std::vector<double>& rates) {
  (void)defaults_.set(WaitEstimate::kDefaultsKey, platform::json::Value(rates));
}

WaitEstimate::WaitEstimate(WaitRateStore& store) : WaitEstimate(store, [](std::string_view line) { Log::app(line); }) {}

WaitEstimate::WaitEstimate(WaitRateStore& store, LogLine log) : store_(store), log_(std::move(log)) {}

double WaitEstimate::rate() const {
  std::vector<double> rates = store_.load();
  if (rates.empty()) return kInitialRate;
  // Sorts a local copy; the stored list must stay oldest first for learn() to trim it correctly.
  std::sort(rates.begin(), rates.end());
  return rates[rates.size() / 2];
}

void WaitEstimate::learn(double recorded, double took) {
  // The minimum also keeps zero and negative lengths out of the division below.
  if (std::isnan(recorded) || recorded < kMinRecorded) return;
  // A NaN duration would otherwise poison every later median; it teaches nothing.
  if (std::isnan(took)) return;
  // For 10 s recorded and 2.3 s taken: (2.3 - 0.7) / 10 = 0.16. A run shorter than the overhead
  // goes negative and becomes 0.03.
  const double sample = std::clamp((took - kOverheadSeconds) / recorded, 0.03, 1.0);
  std::vector<double> rates = store_.load();
  rates.push_back(sample);
  // With nine rates, end - 8 is the second, so only the oldest goes.
  if (rates.size() > kKept) rates.erase(rates.begin(), rates.end() - static_cast<std::ptrdiff_t>(kKept));
  store_.save(rates);

  using platform::logfile::fixed;
  if (log_) {
    log_("wait estimate: took " + fixed(took, 1) + "s for " + fixed(recorded, 1) + "s → rate " + fixed(rate(), 3) +
         " (median of " + std::to_string(rates.size()) + ")");
  }
}

}  // namespace quindle::app
