#pragma once
// Reads the tensors of one diarizer network by name (description prefix + checkpoint name) with the
// shape each must have. 32-bit tensors are used where they lie in the mapped file; 16-bit ones are
// widened into memory the reader keeps. Every value must be finite. Errors name the tensor.
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/ml/ModelDescription.h"
#include "platform/ml/Safetensors.h"

namespace quindle::platform::ml::diarizer {

class TensorReader {
 public:
  /// Opens the description's weights file; `architecture` prefixes errors.
  TensorReader(const ModelDescription& description, std::string architecture);

  [[nodiscard]] bool has(const std::string& name) const;
  /// The tensor's elements in row-major order; valid as long as this reader (or a copy of `keep()`) lives.
  [[nodiscard]] std::span<const float> floats(const std::string& name, const std::vector<std::int64_t>& shape);
  /// The tensor's elements widened to double (float64 tensors as they are).
  [[nodiscard]] std::vector<double> doubles(const std::string& name, const std::vector<std::int64_t>& shape);
  /// The same, copied.
  [[nodiscard]] std::vector<float> copy(const std::string& name, const std::vector<std::int64_t>& shape) {
    const auto s = floats(name, shape);
    return {s.begin(), s.end()};
  }

  /// What keeps the spans valid: the mapped file and the widened tensors.
  struct Storage {
    std::shared_ptr<const Safetensors> file;
    std::deque<std::vector<float>> widened;
  };
  [[nodiscard]] std::shared_ptr<Storage> keep() const { return storage_; }

 private:
  std::string architecture_;
  std::string prefix_;
  std::shared_ptr<Storage> storage_;
};

}  // namespace quindle::platform::ml::diarizer
