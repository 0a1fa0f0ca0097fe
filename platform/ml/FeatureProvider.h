#pragma once
// What a model takes and gives: a set of named multi-arrays. Implementations decide where the arrays
// live (record fields, a dictionary); a model reads its inputs through this interface only.
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "platform/ml/MultiArray.h"

namespace quindle::platform::ml {

class FeatureProvider {
 public:
  virtual ~FeatureProvider() = default;
  [[nodiscard]] virtual std::set<std::string> featureNames() const = 0;
  /// The array of that exact (case-sensitive) name, or nothing.
  [[nodiscard]] virtual std::optional<MultiArray> featureValue(std::string_view name) const = 0;
};

/// A provider over a name → array dictionary.
class DictionaryFeatureProvider final : public FeatureProvider {
 public:
  DictionaryFeatureProvider() = default;
  explicit DictionaryFeatureProvider(std::map<std::string, MultiArray, std::less<>> features)
      : features_(std::move(features)) {}

  void set(std::string name, MultiArray value) { features_[std::move(name)] = std::move(value); }
  [[nodiscard]] std::set<std::string> featureNames() const override;
  [[nodiscard]] std::optional<MultiArray> featureValue(std::string_view name) const override;

 private:
  std::map<std::string, MultiArray, std::less<>> features_;
};

}  // namespace quindle::platform::ml
