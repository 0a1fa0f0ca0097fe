/*
 * Checks how a compiled model's JSON description becomes a ModelDescription and back. Texts are
 * parsed with a source name, used in error messages, and a folder, from which the relative weights
 * path is resolved; serialize takes the folder again to make that path relative. One test goes
 * through readFolder with real links on disk, and the others need no files. Two tests parse
 * serialized text again to show that nothing they compare is lost, and a table of bad texts pins
 * down the messages.
 */
#include "platform/ml/ModelDescription.h"

#include <gtest/gtest.h>

#include <fstream>

#include "platform/ml/ModelError.h"
#include "tests/support/TempFolder.h"

namespace quindle::platform::ml {
namespace {

// The base text for several tests. It holds one feature with extra accepted types, one optional
// output and a weights path that climbs out of the model's folder, so that each of these can be
// checked after parsing.
const char* kGood = R"({"format": "quindle-compiled-model", "version": 1, "architecture": "whisper-decoder",
  "parameters": {"d_model": 384},
  "inputs": [{"name": "input_ids", "type": "int32", "shape": [1]},
             {"name": "kv_cache_update_mask", "type": "int32", "shape": [1, 224], "accepts": ["float16", "float32"]}],
  "outputs": [{"name": "logits", "type": "float16", "shape": [1, 1, 51865]},
              {"name": "alignment_heads_weights", "type": "float16", "shape": [1, 1500], "optional": true}],
  "weights": {"file": "../model.safetensors", "prefix": "model."}})";

TEST(ModelDescription, ReadsFeaturesAndResolvesTheWeightsFile) {
  auto d = ModelDescription::parse(kGood, "x/coremldata.bin", "/models/m/TextDecoder.mlmodelc");
  EXPECT_EQ(d.architecture, "whisper-decoder");
  ASSERT_NE(d.input("kv_cache_update_mask"), nullptr);
  // The JSON lists two accepted types but three are expected: the feature's own int32 counts along
  // with float16 and float32.
  EXPECT_EQ(d.input("kv_cache_update_mask")->accepts.size(), 3u);
  EXPECT_EQ(d.output("logits")->shape, (std::vector<int>{1, 1, 51865}));
  EXPECT_TRUE(d.output("alignment_heads_weights")->optional);
  // Inputs and outputs are looked up apart: "logits" exists, but as an output, so asking for it as
  // an input gives null.
  EXPECT_EQ(d.input("logits"), nullptr);
  ASSERT_TRUE(d.weights);
  // The ".." is folded away: from /models/m/TextDecoder.mlmodelc it leads to /models/m. Nothing
  // here creates that folder, so parsing must resolve the path without finding it on disk.
  EXPECT_EQ(d.weights->file, std::filesystem::path("/models/m/model.safetensors"));
  EXPECT_EQ(d.weights->prefix, "model.");
  // What is written reads back the same, with the weights path relative to the folder again.
  const std::string text = d.serialize("/models/m/TextDecoder.mlmodelc");
  EXPECT_NE(text.find("\"../model.safetensors\""), std::string::npos);
  auto again = ModelDescription::parse(text, "again", "/models/m/TextDecoder.mlmodelc");
  EXPECT_EQ(again.weights->file, d.weights->file);
  EXPECT_EQ(again.inputs.size(), 2u);
  EXPECT_EQ(again.parametersJson, d.parametersJson);
}

// A model folder the user moved and linked back at another depth: "../model.safetensors" names the file
// beside the real folder, as the file system resolves it, never one beside the link.
TEST(ModelDescription, AWeightsPathResolvesFromTheFolderBehindALink) {
  namespace fs = std::filesystem;
  struct Case {
    const char* name;
    fs::path linkAt;         // the link, under the models folder
    fs::path linkTo;         // where it points, relative to the temporary folder
    fs::path descriptionIn;  // the folder to read, relative to the models folder
  };
  // In the first case, folding ".." by text would turn
  // models/v/TextDecoder.mlmodelc/../model.safetensors into models/v/model.safetensors, which does
  // not exist; the weights lie in store/a/b/v. In the second, the link is one level higher, so the
  // parent of the model folder is already inside the real variant folder.
  const Case cases[] = {
      {"the compiled model linked alone", "v/TextDecoder.mlmodelc", "store/a/b/v/TextDecoder.mlmodelc",
       "v/TextDecoder.mlmodelc"},
      {"the variant folder linked", "v", "store/a/b/v", "v/TextDecoder.mlmodelc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempFolder temp("linked_model");
    const fs::path real = temp / "store/a/b/v";
    fs::create_directories(real / "TextDecoder.mlmodelc");
    // The stream is a temporary, closed at the end of the statement, so the text is on file before
    // readFolder opens it.
    std::ofstream(real / "TextDecoder.mlmodelc" / "coremldata.bin") << kGood;
    std::ofstream(real / "model.safetensors") << "weights";
    const fs::path models = temp / "models";
    // Only the link's parent is made, because the link's own place must be free: this creates
    // models/v for the first case and just models for the second.
    fs::create_directories((models / c.linkAt).parent_path());
    // A relative link, as a user makes one: it holds its own depth.
    fs::create_directory_symlink(fs::relative(temp / c.linkTo, (models / c.linkAt).parent_path()), models / c.linkAt);

    const auto d = ModelDescription::readFolder(models / c.descriptionIn);
    ASSERT_TRUE(d.weights);
    EXPECT_TRUE(fs::exists(d.weights->file)) << d.weights->file;
    // Compares the files themselves, not the spelling of their paths, so any path that reaches the
    // real weights passes.
    EXPECT_TRUE(fs::equivalent(d.weights->file, real / "model.safetensors")) << d.weights->file;
    // Following the link affects the weights path alone; the folder is still reported as the
    // caller gave it.
    EXPECT_EQ(d.folder, models / c.descriptionIn);
  }
}

TEST(ModelDescription, NamesTheSourceAndTheBadMember) {
  struct Case {
    const char* name;
    std::string text;
    const char* expected;
  };
  // Short texts with several gaps also fix the order of the checks: format, version, architecture,
  // then inputs. The truncated text stops inside the name "architecture". Among the sizes, 2^40 is
  // too big for a 32-bit dimension, while 2147483647 fits one, and three of them multiplied pass
  // 64 bits. Two upper bounds of 2000000000 give 4 × 10^18, which still fits a signed 64-bit
  // integer, so a test for overflow alone would miss it; the default shape [1, 1] there is
  // harmless, so the bounds themselves must be measured.
  const Case cases[] = {
      {"empty", "", "is not valid JSON"},
      {"truncated", std::string(kGood).substr(0, 60), "is not valid JSON"},
      {"array", "[]", "must be a JSON object"},
      {"other format", R"({"format": "x"})", "'format' is not"},
      {"version", R"({"format": "quindle-compiled-model", "version": 2})", "unsupported version 2"},
      {"no architecture", R"({"format": "quindle-compiled-model", "version": 1})", "missing member 'architecture'"},
      {"no inputs", R"({"format": "quindle-compiled-model", "version": 1, "architecture": "a"})",
       "missing member 'inputs'"},
      {"bad type",
       R"({"format": "quindle-compiled-model", "version": 1, "architecture": "a", "outputs": [],
           "inputs": [{"name": "x", "type": "float8", "shape": [1]}]})",
       "feature 'x' has unknown element type 'float8'"},
      {"negative dimension",
       R"({"format": "quindle-compiled-model", "version": 1, "architecture": "a", "outputs": [],
           "inputs": [{"name": "x", "type": "float16", "shape": [1, -3]}]})",
       "feature 'x' shape has a bad dimension -3"},
      {"fractional dimension",
       R"({"format": "quindle-compiled-model", "version": 1, "architecture": "a", "outputs": [],
           "inputs": [{"name": "x", "type": "float16", "shape": [1.5]}]})",
       "feature 'x' shape has a bad dimension"},
      {"twice",
       R"({"format": "quindle-compiled-model", "version": 1, "architecture": "a", "outputs": [],
           "inputs": [{"name": "x", "type": "int32", "shape": []}, {"name": "x", "type": "int32", "shape": []}]})",
       "feature 'x' is listed twice"},
      {"range of 2^40",
       R"({"format": "quindle-compiled-model", "version": 1, "architecture": "a", "outputs": [],
           "inputs": [{"name": "x", "type": "float32", "shape": [1], "shape_ranges": [[1, 1099511627776]]}]})",
       "feature 'x' shape_ranges[0] has a bad dimension 1099511627776"},
      {"overflowing product",
       R"({"format": "quindle-compiled-model", "version": 1, "architecture": "a", "outputs": [],
           "inputs": [{"name": "x", "type": "float32", "shape": [2147483647, 2147483647, 2147483647]}]})",
       "feature 'x' shape [2147483647, 2147483647, 2147483647] holds more than"},
      {"ranges whose largest shape is too big",
       R"({"format": "quindle-compiled-model", "version": 1, "architecture": "a", "outputs": [],
           "inputs": [{"name": "x", "type": "float32", "shape": [1, 1],
                       "shape_ranges": [[1, 2000000000], [1, 2000000000]]}]})",
       "feature 'x' shape_ranges [2000000000, 2000000000] holds more than"},
      {"range missing a dimension",
       R"({"format": "quindle-compiled-model", "version": 1, "architecture": "a", "outputs": [],
           "inputs": [{"name": "x", "type": "float32", "shape": [1, 2], "shape_ranges": [[1, 4]]}]})",
       "feature 'x' has 1 shape_ranges for 2 dimensions"},
      {"range upside down",
       R"({"format": "quindle-compiled-model", "version": 1, "architecture": "a", "outputs": [],
           "inputs": [{"name": "x", "type": "float32", "shape": [3], "shape_ranges": [[4, 2]]}]})",
       "has lower 4 above upper 2"},
      {"default outside its range",
       R"({"format": "quindle-compiled-model", "version": 1, "architecture": "a", "outputs": [],
           "inputs": [{"name": "x", "type": "float32", "shape": [40], "shape_ranges": [[1, 32]]}]})",
       "does not hold the default dimension 40"},
      {"enumerated shape not a list",
       R"({"format": "quindle-compiled-model", "version": 1, "architecture": "a", "outputs": [],
           "inputs": [{"name": "x", "type": "float32", "shape": [3], "enumerated_shapes": [7]}]})",
       "feature 'x' enumerated_shapes[0] must be a list"},
      {"unknown kind",
       R"({"format": "quindle-compiled-model", "version": 1, "architecture": "a", "outputs": [],
           "inputs": [{"name": "x", "type": "float32", "shape": [3], "kind": "image"}]})",
       "feature 'x' kind must be"},
      {"weights without file",
       R"({"format": "quindle-compiled-model", "version": 1, "architecture": "a", "outputs": [], "inputs": [],
           "weights": {"prefix": "model."}})",
       "missing member 'weights.file'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Only ModelError is caught, so another exception type, such as one from the JSON library,
    // would fail the test instead of passing as a refusal.
    try {
      (void)ModelDescription::parse(c.text, "/m/AudioEncoder.mlmodelc/coremldata.bin", "/m");
      ADD_FAILURE() << "accepted";
    } catch (const ModelError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("/m/AudioEncoder.mlmodelc/coremldata.bin"), std::string::npos) << what;
      // The expected text is a fragment, which leaves the rest of the message free to change.
      EXPECT_NE(what.find(c.expected), std::string::npos) << what;
    }
  }
}

TEST(ModelDescription, FlexibleShapesReadBackAndDecideWhatAPredictionMayUse) {
  // The three inputs cover the ways a shape is given: a range for each dimension, where [160000,
  // 160000] fixes the last one; a list of whole shapes; and a scalar with an empty shape and a
  // kind of its own.
  const auto d = ModelDescription::parse(
      R"({"format": "quindle-compiled-model", "version": 1, "architecture": "a",
          "inputs": [{"name": "audio", "type": "float32", "shape": [1, 1, 160000],
                      "shape_ranges": [[1, 32], [1, 1], [160000, 160000]]},
                     {"name": "fbank", "type": "float32", "shape": [1, 998, 80],
                      "enumerated_shapes": [[4, 998, 80]]},
                     {"name": "note", "type": "float32", "shape": [], "kind": "other"}],
          "outputs": []})",
      "flex", "/m");
  const FeatureDescription& audio = *d.input("audio");
  const FeatureDescription& fbank = *d.input("fbank");
  EXPECT_EQ(d.input("note")->kind, FeatureKind::other);
  // No kind is written for this input, so multiArray is the default.
  EXPECT_EQ(audio.kind, FeatureKind::multiArray);
  struct Case {
    const FeatureDescription* feature;
    std::vector<int> shape;
    bool allowed;
  };
  // For audio, 1, 7 and 32 lie within the first range with both ends included, while 0 and 33 fall
  // outside; 159999 misses the fixed last dimension, and two dimensions are too few for three
  // ranges. For fbank, a first dimension of 2 is refused although it lies between the default 1
  // and the listed 4: enumerated shapes allow nothing in between.
  const Case cases[] = {
      {&audio, {1, 1, 160000}, true},  {&audio, {32, 1, 160000}, true},  {&audio, {7, 1, 160000}, true},
      {&audio, {0, 1, 160000}, false}, {&audio, {33, 1, 160000}, false}, {&audio, {2, 1, 159999}, false},
      {&audio, {2, 160000}, false},    {&fbank, {4, 998, 80}, true},     {&fbank, {2, 998, 80}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.feature->name + " " + shapeText(c.shape));
    EXPECT_EQ(c.feature->allowsShape(c.shape), c.allowed);
  }
  // The escape is an ellipsis between the two bounds; a range whose bounds are equal is shown as
  // one number.
  EXPECT_EQ(audio.allowedShapesText(), "[1\u202632, 1, 160000]");
  // The default shape comes first as an allowed choice, though the enumerated list in the JSON
  // does not repeat it.
  EXPECT_EQ(fbank.allowedShapesText(), "[1, 998, 80] or [4, 998, 80]");
  // Ranges, enumerated shapes and the kind must outlast a write and a second parse, or a saved
  // description would allow other shapes than the one it came from.
  const auto again = ModelDescription::parse(d.serialize("/m"), "again", "/m");
  EXPECT_EQ(again.input("audio")->shapeRanges, audio.shapeRanges);
  EXPECT_EQ(again.input("fbank")->enumeratedShapes, fbank.enumeratedShapes);
  EXPECT_EQ(again.input("note")->kind, FeatureKind::other);
}

}  // namespace
}  // namespace quindle::platform::ml
