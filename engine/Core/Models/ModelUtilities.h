#pragma once
// Helpers the model wrappers, the decoder and the facade share: making and filling multi-arrays, reading
// a model's feature dimensions, predicting on another thread, recognising the Whisper size from model
// dimensions, finding a compiled model in a folder, resolving paths, and facts about the machine and the
// process's memory. Free of shared state, except the hardware facts, which are read once (thread-safe)
// and then only served.
#include <cstdint>
#include <filesystem>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/Core/Hub/ModelSupport.h"
#include "engine/Core/Models/ModelVariant.h"
#include "platform/ml/Model.h"
#include "platform/ml/MultiArray.h"

namespace quindle::engine {

namespace detail {
[[nodiscard]] platform::ml::MultiArray newMLMultiArray(const std::vector<int>& shape, platform::ml::DataType dataType);
void fillContiguous(platform::ml::MultiArray& array, platform::ml::Float16 value);
void fillContiguous(platform::ml::MultiArray& array, float value);
void fillContiguous(platform::ml::MultiArray& array, std::int32_t value);
void fillContiguous(platform::ml::MultiArray& array, double value);
}  // namespace detail

/// An array of 16-bit floats laid out like a one-component half-float pixel buffer: width the last
/// dimension, height the product of the others. Absent for an empty shape. Its elements are zero.
[[nodiscard]] std::optional<platform::ml::MultiArray> uninitializedIOSurfaceArray(const std::vector<int>& shape);

/// A new array of `shape` and `dataType` (16-bit float arrays come from `uninitializedIOSurfaceArray`).
/// Every element is set to `initialValue` only when its type is exactly the array's element type
/// (Float16, float, std::int32_t or double); a value of any other type, such as the integer 0 for a
/// float array, leaves the elements as allocated (zero). Throws platform::ml::ModelError for a 16-bit
/// array of empty shape, and std::invalid_argument("Unsupported data type") for a type outside the four.
template <class T>
[[nodiscard]] platform::ml::MultiArray initMLMultiArray(const std::vector<int>& shape, platform::ml::DataType dataType,
                                                        const T& initialValue) {
  using platform::ml::DataType;
  using U = std::remove_cvref_t<T>;
  platform::ml::MultiArray array = detail::newMLMultiArray(shape, dataType);
  if constexpr (std::is_same_v<U, platform::ml::Float16> || std::is_same_v<U, float> ||
                std::is_same_v<U, std::int32_t> || std::is_same_v<U, double>) {
    if (dataType == platform::ml::DataTypeOf<U>::value) detail::fillContiguous(array, initialValue);
  }
  return array;
}

/// The size at `position` of the shape of the model's output (input) feature `name`; absent without a
/// model, without such a feature, without a shape, or for a position outside the shape.
[[nodiscard]] std::optional<int> getModelOutputDimention(const platform::ml::Model* model, std::string_view name,
                                                         int position);
[[nodiscard]] std::optional<int> getModelInputDimention(const platform::ml::Model* model, std::string_view name,
                                                        int position);

/// Runs `model.prediction(input, options)` on a thread of its own; the future yields the output features or
/// rethrows the prediction's error unchanged. The model and the input stay alive until it has run.
[[nodiscard]] std::future<std::unique_ptr<platform::ml::FeatureProvider>> asyncPrediction(
    std::shared_ptr<const platform::ml::Model> model, std::shared_ptr<const platform::ml::FeatureProvider> input,
    platform::ml::PredictionOptions options = {});

/// The Whisper size that a vocabulary size (logits width) and an encoder width identify. An unknown
/// vocabulary logs "Unrecognized vocabulary size: <n>, defaulting to base variant" at error level.
[[nodiscard]] ModelVariant detectVariant(int logitsDim, int encoderDim);

/// The file of model `name` in `folder`: "<name>.mlpackage/Data/com.apple.CoreML/model.mlmodel" when only
/// that package exists, otherwise "<name>.mlmodelc" (also when neither exists).
[[nodiscard]] std::filesystem::path detectModelURL(const std::filesystem::path& folder, const std::string& name);

/// The support row of `config` (the built-in table when absent) for a device identifier.
[[nodiscard]] ModelSupport modelSupport(const std::string& deviceName, const ModelSupportConfig* config = nullptr);
/// The same lookup, reduced to the default model and the disabled models.
struct ModelSupportSummary {
  std::string defaultModel;
  std::vector<std::string> disabled;
};
[[nodiscard]] ModelSupportSummary modelSupportSummary(const std::string& deviceName,
                                                      const ModelSupportConfig* config = nullptr);

/// A leading "~" (alone or before "/") becomes the home folder; an absolute result is returned as it is,
/// any other is joined to the current directory.
[[nodiscard]] std::string resolveAbsolutePath(const std::string& inputPath);

/// Facts about the machine, each read once on first use. `hwModel` is the device identifier that model
/// support is looked up by: the firmware's product name, or the processor architecture without one.
struct ProcessInfo {
  [[nodiscard]] static const std::string& processor();
  [[nodiscard]] static const std::string& cores();
  [[nodiscard]] static const std::string& threads();
  [[nodiscard]] static const std::string& vendor();
  [[nodiscard]] static const std::string& family();
  [[nodiscard]] static const std::string& hwModel();
};

/// The value of a system fact by its sysctl name ("machdep.cpu.brand_string", "machdep.cpu.core_count",
/// "machdep.cpu.thread_count", "machdep.cpu.vendor", "machdep.cpu.family", "hw.model"), read from this
/// system's own sources; numbers in decimal. Empty for a name this system has no value for.
[[nodiscard]] std::string stringFromSysctl(std::string_view name);

/// The process's resident memory in whole MiB, rounded down; 0 when it cannot be read.
[[nodiscard]] std::uint64_t getMemoryUsage();
/// Logs "<caption> - Memory usage: <MiB> MB" at debug level.
void logCurrentMemoryUsage(const std::string& caption);

}  // namespace quindle::engine
