#include "engine/Core/Hub/WeightFormUpgrade.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <filesystem>
#include <fstream>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/whisper/CheckpointGenerator.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::engine {
namespace {

namespace fs = std::filesystem;
using namespace platform::ml;

// A model folder as a download leaves it: the checkpoint's files with the compiled models beside them.
struct Downloaded {
  testsupport::TempFolder temp;
  fs::path folder = temp.path() / "openai_whisper-small";
  Downloaded(const std::string& form) {
    whisper::generateCheckpoint(testsupport::smallWhisperConfig(), 7, folder);
    whisper::importCheckpoint(folder, folder, form);
  }
};

// What a folder's encoder and one decoder step give for a fixed input.
std::vector<float> outputs(const fs::path& folder) {
  const auto encoder = loadModel(folder / "AudioEncoder.mlmodelc");
  const auto decoder = loadModel(folder / "TextDecoder.mlmodelc");
  const auto* melShape = encoder->modelDescription().input("melspectrogram_features");
  MultiArray mel(melShape->shape, DataType::float16);
  for (std::int64_t i = 0; i < mel.count(); ++i) mel.setValue(i, std::sin(0.1 * static_cast<double>(i)));
  DictionaryFeatureProvider in;
  in.set("melspectrogram_features", mel);
  const MultiArray encoded = encoder->prediction(in)->featureValue("encoder_output_embeds")->copy();
  const auto& cache = decoder->modelDescription().input("key_cache")->shape;
  testsupport::DecoderState state(cache[1], cache[3]);
  std::vector<float> out = encoded.toFloats();
  const auto logits = state.step(*decoder, 3, 0, encoded)->featureValue("logits")->toFloats();
  out.insert(out.end(), logits.begin(), logits.end());
  return out;
}

struct FileIdentity {
  ino_t inode = 0;
  off_t size = 0;
  std::int64_t modified = 0;
  bool operator==(const FileIdentity&) const = default;
};

FileIdentity identity(const fs::path& file) {
  struct stat s {};
  EXPECT_EQ(::stat(file.c_str(), &s), 0) << file;
  return {s.st_ino, s.st_size, static_cast<std::int64_t>(s.st_mtim.tv_sec) * 1000000000 + s.st_mtim.tv_nsec};
}

// A folder kept in the other form is imported again in the asked one from the checkpoint it holds, which
// stays the same file; it then computes what a fresh import in that form computes, with no staging left.
TEST(WeightFormUpgrade, ImportsTheStoredCheckpointAgainInTheAskedForm) {
  for (const auto& [from, to] : {std::pair<std::string, std::string>{"float16", "int8"}, {"int8", "float16"}}) {
    SCOPED_TRACE(from + " -> " + to);
    Downloaded d(from);
    const FileIdentity checkpoint = identity(d.folder / "model.safetensors");
    auto upgrade = WeightFormUpgrade::startIfNeeded(d.folder, to);
    ASSERT_NE(upgrade, nullptr);
    EXPECT_TRUE(upgrade->wait());
    EXPECT_EQ(whisper::importedWeightForm(d.folder), to);
    EXPECT_EQ(whisper::importedWeightForm(d.folder / ".." / "nothing"), std::nullopt);
    EXPECT_EQ(identity(d.folder / "model.safetensors"), checkpoint) << "the checkpoint was written again";
    EXPECT_FALSE(fs::exists(d.folder / ".reimport"));

    testsupport::TempFolder fresh;
    whisper::importCheckpoint(d.folder, fresh.path(), to);
    EXPECT_EQ(outputs(d.folder), outputs(fresh.path()));
    // Done once: the folder is in the form now.
    EXPECT_EQ(WeightFormUpgrade::startIfNeeded(d.folder, to), nullptr);
  }
}

// Nothing to do for a folder in the asked form, nor for compiled models whose checkpoint lies elsewhere (an
// import of the developer's, which a new form would have to read from a folder the engine does not own).
TEST(WeightFormUpgrade, LeavesFoldersInTheFormAndFoldersWithoutTheirCheckpoint) {
  Downloaded d("int8");
  EXPECT_EQ(WeightFormUpgrade::startIfNeeded(d.folder, "int8"), nullptr);
  testsupport::ImportedWhisper elsewhere(testsupport::smallWhisperConfig());
  EXPECT_EQ(WeightFormUpgrade::startIfNeeded(elsewhere.models, "int8"), nullptr);
  EXPECT_EQ(whisper::importedWeightForm(elsewhere.models), "float16");
}

// A staging folder an ended process left behind is made afresh, and a half-done earlier run does not stop the
// next one.
TEST(WeightFormUpgrade, StartsAfreshOverAStagingFolderLeftBehind) {
  Downloaded d("float16");
  fs::create_directories(d.folder / ".reimport" / "AudioEncoder.mlmodelc");
  std::ofstream(d.folder / ".reimport" / "AudioEncoder.mlmodelc" / "coremldata.bin") << "{half";
  auto upgrade = WeightFormUpgrade::startIfNeeded(d.folder, "int8");
  ASSERT_NE(upgrade, nullptr);
  EXPECT_TRUE(upgrade->wait());
  EXPECT_EQ(whisper::importedWeightForm(d.folder), "int8");
  EXPECT_FALSE(fs::exists(d.folder / ".reimport"));
}

}  // namespace
}  // namespace quindle::engine
