#pragma once
// The description of a compiled model, read from the "coremldata.bin" file of its folder: which
// architecture runs it, its hyper-parameters, each input and output feature (name, element type, shape)
// and where its weights are. The file is our own format, a JSON document:
//
//   { "format": "quindle-compiled-model", "version": 1,
//     "architecture": "whisper-decoder",
//     "parameters": { "d_model": 384, ... },
//     "inputs":  [ { "name": "input_ids", "type": "int32", "shape": [1] }, ... ],
//     "outputs": [ { "name": "logits", "type": "float16", "shape": [1, 1, 51865] },
//                  { "name": "alignment_heads_weights", "type": "float16", "shape": [1, 1500], "optional": true } ],
//     "weights": { "file": "../model.safetensors", "prefix": "model." } }
//
// "accepts" (a list of type names) on an input widens the element types a prediction takes for it.
// A feature may allow more shapes than its default "shape": "enumerated_shapes" lists whole shapes,
// "shape_ranges" gives each dimension an inclusive [lower, upper] range (a batch dimension, for example).
// "kind" is "multiArray" (the default) or "other" (a value the runtime only passes by name).
// The weights file is relative to the model folder unless absolute (read from a folder: the folder it really
// is, links followed, as the file system resolves ".."); "weights" may be absent.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/MultiArray.h"

namespace quindle::platform::ml {

enum class FeatureKind { multiArray, other };

struct SizeRange {
  int lower = 0;
  int upper = 0;
  bool operator==(const SizeRange&) const = default;
};

/// The largest element count a described shape may reach; larger ones are refused when a description is read.
inline constexpr std::int64_t kMaxFeatureElements = std::int64_t{1} << 36;

struct FeatureDescription {
  std::string name;
  DataType type = DataType::float32;
  std::vector<int> shape;         // the default shape
  std::vector<DataType> accepts;  // element types a prediction accepts; holds `type` at least
  bool optional = false;          // outputs only: the model may leave it out
  FeatureKind kind = FeatureKind::multiArray;
  std::vector<std::vector<int>> enumeratedShapes = {};  // further whole shapes a prediction may use
  std::vector<SizeRange> shapeRanges = {};              // empty, or one range per dimension of `shape`

  /// Whether a prediction may use this shape: the default, an enumerated one, or one inside the ranges.
  [[nodiscard]] bool allowsShape(const std::vector<int>& candidate) const;
  /// The shapes allowed, for messages: "[1, 1, 160000]", "[1…32, 1, 160000]" or a list of them.
  [[nodiscard]] std::string allowedShapesText() const;
};

/// "[1, 2, 3]"
[[nodiscard]] std::string shapeText(const std::vector<int>& shape);

struct WeightsLocation {
  std::filesystem::path file;  // absolute once read from a folder
  std::string prefix;
};

class ModelDescription {
 public:
  std::string architecture;
  std::string parametersJson = "{}";  // the "parameters" object as JSON text, read by the architecture
  std::vector<FeatureDescription> inputs;
  std::vector<FeatureDescription> outputs;
  std::optional<WeightsLocation> weights;
  /// The compiled-model folder the description was read from (readFolder); empty otherwise. Never written.
  std::filesystem::path folder;

  [[nodiscard]] const FeatureDescription* input(std::string_view name) const;
  [[nodiscard]] const FeatureDescription* output(std::string_view name) const;

  /// Parses description text; `source` names the file in errors, `folder` anchors a relative weights path.
  /// Throws ModelError naming the source and the bad member.
  [[nodiscard]] static ModelDescription parse(std::string_view text, const std::string& source,
                                              const std::filesystem::path& folder);
  /// Reads "<folder>/coremldata.bin". Throws ModelError naming the file.
  [[nodiscard]] static ModelDescription readFolder(const std::filesystem::path& folder);
  /// The JSON text of this description; a relative weights path is written relative to `folder`.
  [[nodiscard]] std::string serialize(const std::filesystem::path& folder) const;
};

inline constexpr const char* kDescriptionFileName = "coremldata.bin";

}  // namespace quindle::platform::ml
