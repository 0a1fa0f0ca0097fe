/*
 * Checks where models are looked for and what counts as one, on real folders below a temporary
 * root. Two environment variables point the data folder and the resources folder there, and
 * makeModel() fills either side with chosen entries. The lookups are repeated after the folders
 * change, so an answer kept from an earlier call would fail. The last test stands apart and pins
 * fixed constants and the language list.
 */
#include "core/ModelPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/Constants.h"

namespace {

namespace fs = std::filesystem;
namespace ModelPaths = quindle::core::ModelPaths;

constexpr const char* kVariant = "openai_whisper-tiny";

// A data folder and a resources folder of our own for each test.
class ModelPathsTest : public ::testing::Test {
 protected:
  // Each test gets a new root, so when tests share a process the lookups have to follow the
  // variables as they are now and not as they were at first use.
  void SetUp() override {
    char tmpl[] = "/tmp/modelpaths_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    fs::create_directories(root_ / "data");
    fs::create_directories(root_ / "resources");
    setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    setenv("QUINDLE_RESOURCES", (root_ / "resources").c_str(), 1);
  }
  void TearDown() override {
    unsetenv("QUINDLE_RESOURCES");
    fs::remove_all(root_);
  }

  // Spells out the expected folder instead of asking ModelPaths, so that the layout test compares
  // against something independent.
  fs::path dataBase() const { return root_ / "data" / "Tarnwick"; }
  fs::path bundleBase() const { return root_ / "resources" / "WhisperModels"; }

  // Makes the variant's model folder under base holding the given entries (names ending in "/" are
  // folders, the others files).
  static void makeModel(const fs::path& base, const std::vector<std::string>& entries) {
    // Uses the function under test to place the model; the layout test pins its result separately.
    // Existing entries are kept, so repeated calls add to the same folder.
    const auto folder = ModelPaths::modelFolder(base, kVariant);
    fs::create_directories(folder);
    for (const auto& e : entries) {
      if (e.ends_with('/')) {
        fs::create_directories(folder / e.substr(0, e.size() - 1));
      } else {
        std::ofstream(folder / e) << "x";
      }
    }
  }

  fs::path root_;
};

TEST_F(ModelPathsTest, FoldersFollowTheDownloadLayout) {
  EXPECT_EQ(ModelPaths::baseDir(), dataBase());
  EXPECT_EQ(ModelPaths::modelFolder(kVariant), dataBase() / "models" / "dovetaneinc" / "sonarel-coreml" / kVariant);
  EXPECT_EQ(ModelPaths::modelFolder("/b", "v"), fs::path("/b/models/dovetaneinc/sonarel-coreml/v"));
  // The bundle base is reported only while its folder exists: absent here, present two lines
  // later.
  EXPECT_EQ(ModelPaths::bundledBase(), std::nullopt);
  fs::create_directories(bundleBase());
  EXPECT_EQ(ModelPaths::bundledBase(), bundleBase());
}

TEST_F(ModelPathsTest, OnlyACompiledModelEntryCountsAsAModel) {
  struct Case {
    const char* name;
    std::vector<std::string> entries;
    bool present;
  };
  // An empty list creates no folder, while the single "." stands for a folder that exists but is
  // empty. A name must end in ".mlmodelc" to count, so "AudioEncoder.mlmodelc.partial" does not.
  const Case cases[] = {
      {"no folder at all", {}, false},
      {"empty folder", {"."}, false},
      {"packages and other files only", {"AudioEncoder.mlpackage/", "TextDecoder.mlpackage/", "config.json"}, false},
      {"a name that merely contains the suffix", {"AudioEncoder.mlmodelc.partial"}, false},
      {"one compiled model is enough", {"AudioEncoder.mlmodelc/"}, true},
      {"compiled models among other files", {"config.json", "MelSpectrogram.mlmodelc/", "TextDecoder.mlmodelc/"}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case; otherwise a model made there would make later cases look present.
    fs::remove_all(dataBase());
    if (!c.entries.empty()) {
      std::vector<std::string> entries;
      for (const auto& e : c.entries)
        if (e != ".") entries.push_back(e);
      makeModel(dataBase(), entries);
    }
    EXPECT_EQ(ModelPaths::modelExists(kVariant), c.present);
    EXPECT_EQ(ModelPaths::modelExists(dataBase(), kVariant), c.present);
  }
}

TEST_F(ModelPathsTest, AVariantThatIsNoPlainFolderNameIsNoModel) {
  // A model placed so that "../<variant>" would reach it must not be found through a crafted name.
  makeModel(dataBase(), {"AudioEncoder.mlmodelc/"});
  // The path with "../" leads back to the very model just made, so a plain existence check would
  // find it. The empty name and "." would land on the folder that holds all variants.
  for (const char* variant : {"", ".", "..", "../sonarel-coreml/openai_whisper-tiny", "a/b"}) {
    SCOPED_TRACE(variant);
    EXPECT_FALSE(ModelPaths::modelExists(variant));
  }
}

TEST_F(ModelPathsTest, TheBundledModelWinsAndAnEmptyBundleHidesNothing) {
  EXPECT_EQ(ModelPaths::availableBase(kVariant), std::nullopt);

  makeModel(dataBase(), {"AudioEncoder.mlmodelc/"});
  EXPECT_EQ(ModelPaths::availableBase(kVariant), dataBase());

  // A bundle folder without this variant's model leaves the downloaded one in charge.
  fs::create_directories(ModelPaths::modelFolder(bundleBase(), "openai_whisper-base") / "AudioEncoder.mlmodelc");
  // The variant's folder now exists in the bundle but holds only a package, so the folder alone
  // must not decide.
  makeModel(bundleBase(), {"AudioEncoder.mlpackage/"});
  EXPECT_EQ(ModelPaths::availableBase(kVariant), dataBase());

  // Adds a compiled model beside the package. Both bases now qualify, and the bundled one is
  // preferred.
  makeModel(bundleBase(), {"TextDecoder.mlmodelc/"});
  EXPECT_EQ(ModelPaths::availableBase(kVariant), bundleBase());

  fs::remove_all(dataBase());
  EXPECT_EQ(ModelPaths::availableBase(kVariant), bundleBase());
}

TEST(Constants, FixedValuesAndTheHundredWhisperLanguages) {
  namespace C = quindle::core::Constants;
  EXPECT_EQ(C::modelName, "openai_whisper-large-v3_turbo");
  EXPECT_EQ(C::bundleID, "com.tarnwick.dictation");
  EXPECT_EQ(C::language, "de");
  // Must stay a reference: the last check compares addresses, and a copy would have its own.
  const auto& langs = C::whisperLanguages();
  ASSERT_EQ(langs.size(), 100u);
  EXPECT_EQ(langs.front(), "af");
  EXPECT_EQ(langs.back(), "zh");
  // Samples codes of three letters as well as two, so code that assumes a fixed length would be
  // wrong.
  for (const char* code : {"haw", "yue", "de", "en", "jw"}) {
    EXPECT_NE(std::find(langs.begin(), langs.end(), code), langs.end()) << code;
  }
  for (const auto& code : langs) EXPECT_FALSE(code.empty() || code.find(' ') != std::string::npos);
  EXPECT_EQ(&langs, &C::whisperLanguages());  // built once
}

}  // namespace
