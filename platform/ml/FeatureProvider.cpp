#include "platform/ml/FeatureProvider.h"

namespace quindle::platform::ml {

std::set<std::string> DictionaryFeatureProvider::featureNames() const {
  std::set<std::string> names;
  for (const auto& [name, value] : features_) names.insert(name);
  return names;
}

std::optional<MultiArray> DictionaryFeatureProvider::featureValue(std::string_view name) const {
  auto it = features_.find(name);
  if (it == features_.end()) return std::nullopt;
  return it->second;
}

}  // namespace quindle::platform::ml
