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
  /// The array of that exact (case-sensitive) name as the provider holds it, or null. Valid until the
  /// provider changes; a model reads its inputs this way at every step, without copying a handle.
  [[nodiscard]] virtual const MultiArray* featureArray(std::string_view name) const = 0;
  /// The array of that exact (case-sensitive) name, or nothing.
  [[nodiscard]] std::optional<MultiArray> featureValue(std::string_view name) const {
    const MultiArray* array = featureArray(name);
    if (array == nullptr) return std::nullopt;
    return *array;
  }
};

/// A provider over a name → array dictionary. Setting a name it holds already reuses the entry, so a
/// dictionary that receives the same outputs at every step allocates nothing after the first.
class DictionaryFeatureProvider final : public FeatureProvider {
 public:
  DictionaryFeatureProvider() = default;
  explicit DictionaryFeatureProvider(std::map<std::string, MultiArray, std::less<>> features)
      : features_(std::move(features)) {}

  void set(std::string_view name, const MultiArray& value);
  /// Drops every entry whose name `keep` rejects.
  template <class Keep>
  void eraseUnless(Keep keep) {
    std::erase_if(features_, [&](const auto& entry) { return !keep(std::string_view(entry.first)); });
  }
  [[nodiscard]] std::set<std::string> featureNames() const override;
  [[nodiscard]] const MultiArray* featureArray(std::string_view name) const override;

 private:
  std::map<std::string, MultiArray, std::less<>> features_;
};

}  // namespace quindle::platform::ml
