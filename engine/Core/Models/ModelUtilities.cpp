/*
 * Turns model shapes, folders, device names and system facts into answers the engine can act on.
 * The dimension queries share one bounds-checked lookup, array creation chooses the allocation by
 * element type, and detectVariant maps two dimensions to a model size. ProcessInfo gets its facts
 * through stringFromSysctl and keeps each in a function-local static, so the first call fixes the
 * value for the life of the process. Lookups that find nothing give an absent, empty or default
 * value, while array creation throws.
 */
#include "engine/Core/Models/ModelUtilities.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

#include "engine/Core/Common/Constants.h"
#include "engine/Core/Common/Logging.h"
#include "platform/foundation/system/SystemInfo.h"
#include "platform/ml/ModelError.h"

namespace quindle::engine {

using platform::ml::DataType;
using platform::ml::Float16;
using platform::ml::MultiArray;

namespace detail {

MultiArray newMLMultiArray(const std::vector<int>& shape, DataType dataType) {
  switch (dataType) {
    case DataType::float16: {
      auto array = uninitializedIOSurfaceArray(shape);
      // The helper returns absent for an empty shape and nothing else, so the message can name the
      // cause.
      if (!array) throw platform::ml::ModelError("a 16-bit multi-array needs at least one dimension");
      return *array;
    }
    case DataType::float32:
    case DataType::int32:
    case DataType::float64:
      return MultiArray(shape, dataType);
  }
  // Reached by a type outside the cases above. With no default branch in the switch, compiler
  // warnings can point out a new enumerator that lacks a case.
  throw std::invalid_argument("Unsupported data type");
}

// The arrays made above are contiguous, so a plain fill over their elements is exact.
void fillContiguous(MultiArray& array, Float16 value) { std::fill_n(array.data<Float16>(), array.count(), value); }
// initMLMultiArray calls an overload only after checking that the value's type is the array's
// element type, which is what makes the pointer type and the element count agree.
void fillContiguous(MultiArray& array, float value) { std::fill_n(array.data<float>(), array.count(), value); }
void fillContiguous(MultiArray& array, std::int32_t value) {
  std::fill_n(array.data<std::int32_t>(), array.count(), value);
}
void fillContiguous(MultiArray& array, double value) { std::fill_n(array.data<double>(), array.count(), value); }

}  // namespace detail

// A shape of {2, 3, 4} gives 24 elements, seen as 6 rows of 4.
std::optional<MultiArray> uninitializedIOSurfaceArray(const std::vector<int>& shape) {
  if (shape.empty()) return std::nullopt;
  // Rows of `shape.back()` half floats without row padding; zeroed so that no caller reads garbage.
  return MultiArray(shape, DataType::float16);
}

namespace {

// The negative test must come before the cast, which would turn -1 into a huge index. For a shape
// of {1, 384, 1, 1500}, position 1 gives 384 and position 4 is absent.
std::optional<int> dimension(const platform::ml::FeatureDescription* feature, int position) {
  if (feature == nullptr || position < 0 || static_cast<std::size_t>(position) >= feature->shape.size())
    return std::nullopt;
  return feature->shape[static_cast<std::size_t>(position)];
}

}  // namespace

std::optional<int> getModelOutputDimention(const platform::ml::Model* model, std::string_view name, int position) {
  if (model == nullptr) return std::nullopt;
  return dimension(model->modelDescription().output(name), position);
}

std::optional<int> getModelInputDimention(const platform::ml::Model* model, std::string_view name, int position) {
  if (model == nullptr) return std::nullopt;
  return dimension(model->modelDescription().input(name), position);
}

std::future<std::unique_ptr<platform::ml::FeatureProvider>> asyncPrediction(
    std::shared_ptr<const platform::ml::Model> model, std::shared_ptr<const platform::ml::FeatureProvider> input,
    platform::ml::PredictionOptions options) {
  // The async policy forces a separate thread; without it the library may put the work off until
  // the future is read. The destructor of such a future waits for the work, so dropping it blocks
  // until the prediction ends.
  return std::async(std::launch::async, [model = std::move(model), input = std::move(input),
                                         options = std::move(options)] { return model->prediction(*input, options); });
}

// The vocabulary decides first and the encoder width second: 51864 with 768 is smallEn, 51865 with
// 768 is small. An unknown width falls back to the base model of its vocabulary without logging.
ModelVariant detectVariant(int logitsDim, int encoderDim) {
  switch (logitsDim) {
    case 51864:  // English-only vocabulary
      switch (encoderDim) {
        case 384:
          return ModelVariant::tinyEn;
        case 512:
          return ModelVariant::baseEn;
        case 768:
          return ModelVariant::smallEn;
        case 1024:
          return ModelVariant::mediumEn;
        default:
          return ModelVariant::baseEn;
      }
    case 51865:  // multilingual
      switch (encoderDim) {
        case 384:
          return ModelVariant::tiny;
        case 512:
          return ModelVariant::base;
        case 768:
          return ModelVariant::small;
        case 1024:
          return ModelVariant::medium;
        case 1280:
          return ModelVariant::largev2;
        default:
          return ModelVariant::base;
      }
    // The encoder width is not looked at for this vocabulary.
    case 51866:
      return ModelVariant::largev3;  // one more language token
    default:
      Logging::error("Unrecognized vocabulary size: " + std::to_string(logitsDim) + ", defaulting to base variant");
      return ModelVariant::base;
  }
}

std::filesystem::path detectModelURL(const std::filesystem::path& folder, const std::string& name) {
  const std::filesystem::path compiled = folder / (name + ".mlmodelc");
  const std::filesystem::path package = folder / (name + ".mlpackage") / "Data" / "com.apple.CoreML" / "model.mlmodel";
  // The error-code overloads report an unreadable folder as "does not exist" instead of throwing,
  // so the compiled path is then returned.
  std::error_code ec;
  const bool compiledExists = std::filesystem::exists(compiled, ec);
  const bool packageExists = std::filesystem::exists(package, ec);
  return packageExists && !compiledExists ? package : compiled;
}

ModelSupport modelSupport(const std::string& deviceName, const ModelSupportConfig* config) {
  const ModelSupportConfig& table = config != nullptr ? *config : Constants::fallbackModelSupportConfig();
  return table.modelSupport(deviceName);
}

ModelSupportSummary modelSupportSummary(const std::string& deviceName, const ModelSupportConfig* config) {
  ModelSupport support = modelSupport(deviceName, config);
  return {std::move(support.defaultModel), std::move(support.disabled)};
}

std::string resolveAbsolutePath(const std::string& inputPath) {
  std::string path = inputPath;
  // With HOME set to /home/u, "~/m" becomes "/home/u/m". A form such as "~name/m" is not expanded
  // and counts as a relative path.
  if (!path.empty() && path[0] == '~' && (path.size() == 1 || path[1] == '/')) {
    const char* home = std::getenv("HOME");
    if (home != nullptr && *home != '\0') path = std::string(home) + path.substr(1);
  }
  if (!path.empty() && path[0] == '/') return path;
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  // Joins without normalising: from /work, "../a" gives "/work/../a".
  return (cwd / path).string();
}

namespace {

// The first line of a small system file, without surrounding blanks; empty when unreadable.
std::string firstLine(const char* path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return {};
  const auto begin = line.find_first_not_of(" \t\r");
  const auto end = line.find_last_not_of(" \t\r");
  // For two spaces, "X1", a space and a carriage return, begin is 2 and end is 3, so two
  // characters are kept. A line of blanks has no begin and gives an empty string.
  return begin == std::string::npos ? std::string() : line.substr(begin, end - begin + 1);
}

std::string machineModel() {
  std::string model = firstLine("/sys/devices/virtual/dmi/id/product_name");
  // Covers machines whose firmware offers no product name; the result is still empty if this file
  // cannot be read either.
  if (model.empty()) model = firstLine("/proc/sys/kernel/arch");
  return model;
}

}  // namespace

std::string stringFromSysctl(std::string_view name) {
  namespace sys = platform::system;
  if (name == "machdep.cpu.brand_string") return sys::cpuBrand();
  if (name == "machdep.cpu.core_count") return std::to_string(sys::coreCount());
  if (name == "machdep.cpu.thread_count") return std::to_string(sys::threadCount());
  if (name == "machdep.cpu.vendor") return sys::cpuVendor();
  if (name == "machdep.cpu.family") {
    // An unknown family gives an empty string, the same answer as an unknown name.
    const auto family = sys::cpuFamily();
    return family ? std::to_string(*family) : std::string();
  }
  if (name == "hw.model") return machineModel();
  return {};
}

const std::string& ProcessInfo::processor() {
  // An empty answer is kept like any other, here and in the functions below, so a fact that could
  // not be read the first time is not tried again.
  static const std::string v = stringFromSysctl("machdep.cpu.brand_string");
  return v;
}
const std::string& ProcessInfo::cores() {
  static const std::string v = stringFromSysctl("machdep.cpu.core_count");
  return v;
}
const std::string& ProcessInfo::threads() {
  static const std::string v = stringFromSysctl("machdep.cpu.thread_count");
  return v;
}
const std::string& ProcessInfo::vendor() {
  static const std::string v = stringFromSysctl("machdep.cpu.vendor");
  return v;
}
const std::string& ProcessInfo::family() {
  static const std::string v = stringFromSysctl("machdep.cpu.family");
  return v;
}
const std::string& ProcessInfo::hwModel() {
  static const std::string v = stringFromSysctl("hw.model");
  return v;
}

std::uint64_t getMemoryUsage() { return platform::system::residentMemoryMiB(); }

void logCurrentMemoryUsage(const std::string& caption) {
  // The memory reading and the text are made before the logger is called, so their cost is paid
  // whatever the log level.
  Logging::debug(caption + " - Memory usage: " + std::to_string(getMemoryUsage()) + " MB");
}

}  // namespace quindle::engine
