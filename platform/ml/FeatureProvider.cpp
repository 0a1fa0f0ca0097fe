#include "platform/ml/FeatureProvider.h"

namespace quindle::platform::ml {

void DictionaryFeatureProvider::set(std::string_view name, const MultiArray& value) {
  if (auto it = features_.find(name); it != features_.end()) {
    it->second = value;
    return;
  }
  features_.emplace(std::string(name), value);
}

std::set<std::string> DictionaryFeatureProvider::featureNames() const {
  std::set<std::string> names;
  for (const auto& [name, value] : features_) names.insert(name);
  return names;
}

const MultiArray* DictionaryFeatureProvider::featureArray(std::string_view name) const {
  auto it = features_.find(name);
  if (it == features_.end()) return nullptr;
  return &it->second;
}

}  // namespace quindle::platform::ml
