#include "models/ZeroCopyDiarizerFeatureProvider.h"

#include <algorithm>

namespace quindle::models {

std::set<std::string> ZeroCopyDiarizerFeatureProvider::featureNames() const {
  std::set<std::string> names;
  for (const auto& [name, value] : features_) names.insert(name);
  return names;
}

const platform::ml::MultiArray* ZeroCopyDiarizerFeatureProvider::featureArray(std::string_view name) const {
  const auto it = features_.find(name);
  return it == features_.end() ? nullptr : &it->second;
}

std::unique_ptr<ZeroCopyDiarizerFeatureProvider> ZeroCopyDiarizerFeatureProvider::chain(
    const platform::ml::FeatureProvider& source, const std::string& outputName, const std::string& inputName,
    std::map<std::string, platform::ml::MultiArray, std::less<>> additionalFeatures) {
  const platform::ml::MultiArray* value = source.featureArray(outputName);
  if (value == nullptr) return nullptr;
  additionalFeatures[inputName] = *value;
  return std::make_unique<ZeroCopyDiarizerFeatureProvider>(std::move(additionalFeatures));
}

std::vector<std::unique_ptr<ZeroCopyDiarizerFeatureProvider>> ZeroCopyDiarizerFeatureProvider::batchProvider(
    const std::vector<platform::ml::MultiArray>& waveforms, const std::vector<platform::ml::MultiArray>& masks) {
  std::vector<std::unique_ptr<ZeroCopyDiarizerFeatureProvider>> out;
  for (std::size_t i = 0; i < std::min(waveforms.size(), masks.size()); ++i)
    out.push_back(std::make_unique<ZeroCopyDiarizerFeatureProvider>(
        std::map<std::string, platform::ml::MultiArray, std::less<>>{{"waveform", waveforms[i]}, {"mask", masks[i]}}));
  return out;
}

}  // namespace quindle::models
