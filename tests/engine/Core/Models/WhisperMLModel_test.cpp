/*
 * Loads real model folders through the wrapper and checks what it holds afterwards. A plain load
 * keeps the model, a load with the last argument true tries the model and keeps none, and a failed
 * load changes nothing. The model pointer and the reported state are checked side by side, because
 * the two must agree. Every test gets its own freshly written folders from the fixture.
 */
#include "engine/Core/Models/WhisperMLModel.h"

#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "platform/ml/ModelError.h"
#include "platform/ml/whisper/MelSpectrogram.h"

namespace quindle::engine {
namespace {

namespace fs = std::filesystem;

// A model folder with a loadable model (the mel front end needs no weights), one whose description is
// corrupt, and a path where nothing is.
class ModelFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = (fs::temp_directory_path() / "quindle-whisper-ml-model-XXXXXX").string();
    // mkdtemp writes the final name into the string's own buffer, so root_ can be set from it just
    // after this succeeds.
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    good = root_ / "MelSpectrogram.mlmodelc";
    corrupt = root_ / "AudioEncoder.mlmodelc";
    missing = root_ / "TextDecoder.mlmodelc";
    fs::create_directories(good);
    fs::create_directories(corrupt);
    // The unnamed streams are closed at the end of their statements, so both descriptions are on
    // disk before a test loads them.
    std::ofstream(good / platform::ml::kDescriptionFileName)
        << platform::ml::whisper::melModelDescription(80).serialize(good);
    // The text breaks off inside a key: the file is there and can be opened, but cannot be parsed.
    // That is a different failure from the missing folder.
    std::ofstream(corrupt / platform::ml::kDescriptionFileName) << R"({"format": "quindle-compiled-model", "vers)";
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path good, corrupt, missing;

 private:
  fs::path root_;
};

TEST_F(ModelFolders, LoadsWithTheComputeUnitsAndUnloads) {
  WhisperMLModel wrapper;
  EXPECT_EQ(wrapper.modelState(), ModelState::unloaded);
  wrapper.loadModel(good, MLComputeUnits::cpuOnly, false);
  ASSERT_TRUE(wrapper.model);
  EXPECT_EQ(wrapper.modelState(), ModelState::loaded);
  // The requested units have to reach the model itself.
  EXPECT_EQ(wrapper.model->computeUnits(), MLComputeUnits::cpuOnly);
  wrapper.unloadModel();
  EXPECT_FALSE(wrapper.model);
  EXPECT_EQ(wrapper.modelState(), ModelState::unloaded);
}

TEST_F(ModelFolders, WarmUpLoadLeavesTheWrapperUnloaded) {
  WhisperMLModel fresh;
  fresh.loadModel(good, MLComputeUnits::cpuAndNeuralEngine, true);
  EXPECT_FALSE(fresh.model);
  EXPECT_EQ(fresh.modelState(), ModelState::unloaded);

  WhisperMLModel loaded;
  loaded.loadModel(good, MLComputeUnits::all, false);
  loaded.loadModel(good, MLComputeUnits::all, true);  // drops the model loaded before, too
  EXPECT_FALSE(loaded.model);
}

TEST_F(ModelFolders, FailingLoadKeepsThePreviousModelAndPassesTheErrorOn) {
  // Covers both load modes with both bad paths, four combinations. The warm-up rows matter most: a
  // warm-up that succeeds drops the earlier model, as the test above shows, but one that fails
  // must leave it in place. An unload done before the new folder is read would fail here.
  for (bool prewarm : {false, true}) {
    for (const fs::path& bad : {corrupt, missing}) {
      SCOPED_TRACE(bad.filename().string() + (prewarm ? " warm-up" : ""));
      WhisperMLModel wrapper;
      wrapper.loadModel(good, MLComputeUnits::cpuAndGPU, false);
      const auto before = wrapper.model;
      try {
        wrapper.loadModel(bad, MLComputeUnits::cpuOnly, prewarm);
        ADD_FAILURE() << "loaded";
      } catch (const platform::ml::ModelError& e) {
        // The message must contain the full path, so the failing folder can be told from the error
        // alone.
        EXPECT_NE(std::string(e.what()).find(bad.string()), std::string::npos) << e.what();
      }
      EXPECT_EQ(wrapper.model, before);
      EXPECT_EQ(wrapper.modelState(), ModelState::loaded);
    }
  }
}

}  // namespace
}  // namespace quindle::engine
