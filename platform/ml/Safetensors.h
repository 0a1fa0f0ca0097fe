#pragma once
// Reader and writer of safetensors files: an 8-byte little-endian header length, a JSON header naming
// each tensor's element type, shape and byte range, then the tensor bytes.
//
// The reader trusts nothing: the header length, the JSON, every dtype, dimension and byte range is
// checked (ranges inside the data, of the size the shape asks, aligned to the element, not overlapping)
// and an error names the file and the tensor ("tensor 'model.decoder.embed_tokens.weight' dimension 1
// is 0, must be > 0"). Opened from a path, the file is memory-mapped and tensors point into the mapping;
// nothing is copied. Immutable after construction, so shared freely between threads.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::platform::ml {

class MappedFile;

enum class TensorType { f16, bf16, f32, f64, i8, u8, i16, i32, i64, boolean };

[[nodiscard]] std::size_t tensorTypeSize(TensorType type);
[[nodiscard]] const char* tensorTypeName(TensorType type);  // "F16", "BF16", "F32", ...

struct TensorView {
  std::string name;
  TensorType type = TensorType::f32;
  std::vector<std::int64_t> shape;
  const std::byte* data = nullptr;  // aligned to the element size
  std::size_t byteCount = 0;

  [[nodiscard]] std::int64_t elementCount() const;
};

class Safetensors {
 public:
  /// Maps and reads the file. Throws ModelError naming the file and, where it applies, the tensor.
  [[nodiscard]] static std::shared_ptr<const Safetensors> open(const std::filesystem::path& path);

  /// Reads bytes held by the caller, who keeps them alive and unchanged while this object lives.
  /// `source` names the bytes in errors.
  [[nodiscard]] static Safetensors parse(std::span<const std::byte> bytes, std::string source);

  [[nodiscard]] const TensorView* find(std::string_view name) const;
  [[nodiscard]] const std::map<std::string, TensorView, std::less<>>& tensors() const { return tensors_; }
  [[nodiscard]] const std::string& source() const { return source_; }

  Safetensors(Safetensors&&) noexcept;
  Safetensors& operator=(Safetensors&&) noexcept;
  ~Safetensors();

 private:
  Safetensors() = default;

  std::string source_;
  std::map<std::string, TensorView, std::less<>> tensors_;
  std::shared_ptr<const MappedFile> mapping_;
};

/// A tensor to write. `fill` receives the tensor's bytes, sized from type and shape, to fill with the
/// row-major elements in little-endian order; tensors are produced one at a time, so a writer of a
/// multi-gigabyte checkpoint holds one tensor in memory, not the file.
struct TensorSpec {
  std::string name;
  TensorType type = TensorType::f32;
  std::vector<std::int64_t> shape;
  std::function<void(std::span<std::byte>)> fill;
};

/// Writes a safetensors file (tensors by falling element size, otherwise in the given order, so each is
/// aligned to its elements; header padded to 8 bytes) through a temporary
/// file in the same folder that is flushed and renamed over `path`, so a failure leaves no half file.
/// Throws ModelError naming the file.
void writeSafetensors(const std::filesystem::path& path, const std::vector<TensorSpec>& tensors);

}  // namespace quindle::platform::ml
