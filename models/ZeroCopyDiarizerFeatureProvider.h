#pragma once
// The feature provider every diarizer prediction reads its inputs from: a fixed map from names to
// arrays, handed to the model by reference. Safe to read from any thread.
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/ml/FeatureProvider.h"

namespace quindle::models {

class ZeroCopyDiarizerFeatureProvider final : public platform::ml::FeatureProvider {
 public:
  explicit ZeroCopyDiarizerFeatureProvider(std::map<std::string, platform::ml::MultiArray, std::less<>> features)
      : features_(std::move(features)) {}

  [[nodiscard]] std::set<std::string> featureNames() const override;
  [[nodiscard]] const platform::ml::MultiArray* featureArray(std::string_view name) const override;

  /// A provider for the next model: `additionalFeatures` with `source`'s output `outputName` stored as
  /// `inputName`; nothing when the source lacks that output.
  [[nodiscard]] static std::unique_ptr<ZeroCopyDiarizerFeatureProvider> chain(
      const platform::ml::FeatureProvider& source, const std::string& outputName, const std::string& inputName,
      std::map<std::string, platform::ml::MultiArray, std::less<>> additionalFeatures = {});

  /// One provider per pair of "waveform" and "mask", up to the shorter list.
  [[nodiscard]] static std::vector<std::unique_ptr<ZeroCopyDiarizerFeatureProvider>> batchProvider(
      const std::vector<platform::ml::MultiArray>& waveforms, const std::vector<platform::ml::MultiArray>& masks);

 private:
  std::map<std::string, platform::ml::MultiArray, std::less<>> features_;
};

}  // namespace quindle::models
