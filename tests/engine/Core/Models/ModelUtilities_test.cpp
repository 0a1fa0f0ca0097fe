/*
 * Covers the free functions around models: choosing a variant from tensor sizes, locating a model
 * on disk, filling arrays, reading declared shapes, asynchronous prediction, path resolution, and
 * hardware and memory reports. Many tests loop over a table of cases, with SCOPED_TRACE naming the
 * row that failed. Log output is seen through a capture that takes over the shared logger for its
 * lifetime, and predictions run on a small in-memory model. Checks that depend on the running
 * system compare with what it reports, not with fixed figures.
 */
#include "engine/Core/Models/ModelUtilities.h"

#include <cstdlib>
#include <fstream>

#include <gtest/gtest.h>
#include <unistd.h>

#include "engine/Core/Common/Constants.h"
#include "engine/Core/Common/Logging.h"
#include "platform/ml/ModelError.h"

namespace quindle::engine {
namespace {

namespace fs = std::filesystem;
using platform::ml::DataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureProvider;
using platform::ml::Float16;
using platform::ml::Model;
using platform::ml::ModelDescription;
using platform::ml::MultiArray;

// Collects the engine log while alive.
class LogCapture {
 public:
  // The old level is saved in the initialiser list, before the body replaces it. The callback
  // holds this object's address, so the capture has to stay where it was built. Level and callback
  // belong to the shared logger, so two captures alive at once would displace each other.
  explicit LogCapture(Logging::LogLevel level) : previous_(Logging::shared().logLevel()) {
    Logging::shared().setLogLevel(level);
    Logging::shared().setLoggingCallback([this](const std::string& m) { lines.push_back(m); });
  }
  ~LogCapture() {
    // The callback goes first because it points into this object; a message logged later would
    // otherwise append to a destroyed vector. The logger is left with an empty callback, not with
    // one that was set earlier.
    Logging::shared().setLoggingCallback({});
    Logging::shared().setLogLevel(previous_);
  }
  std::vector<std::string> lines;

 private:
  Logging::LogLevel previous_;
};

TEST(DetectVariant, VocabularyAndEncoderWidthTables) {
  struct Case {
    int vocabulary, width;
    ModelVariant expected;
  };
  // With 51864 and 51865 the width picks the size, and an unlisted width gives the base model: 640
  // gives baseEn and 385 gives base. Width 1280 is known for 51865 but not for 51864, where it
  // also gives baseEn. With 51866 the width plays no part, so 384 and 256 still give largev3.
  const Case cases[] = {
      {51864, 384, ModelVariant::tinyEn},    {51864, 512, ModelVariant::baseEn},   {51864, 768, ModelVariant::smallEn},
      {51864, 1024, ModelVariant::mediumEn}, {51864, 640, ModelVariant::baseEn},   {51864, 1280, ModelVariant::baseEn},
      {51865, 384, ModelVariant::tiny},      {51865, 512, ModelVariant::base},     {51865, 768, ModelVariant::small},
      {51865, 1024, ModelVariant::medium},   {51865, 1280, ModelVariant::largev2}, {51865, 385, ModelVariant::base},
      {51866, 1280, ModelVariant::largev3},  {51866, 384, ModelVariant::largev3},  {51866, 256, ModelVariant::largev3},
  };
  LogCapture log(Logging::LogLevel::debug);
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.vocabulary) + " x " + std::to_string(c.width));
    EXPECT_EQ(detectVariant(c.vocabulary, c.width), c.expected);
  }
  // The fallback for an unlisted width is silent; a message is expected just for an unknown
  // vocabulary, as the next test shows.
  EXPECT_TRUE(log.lines.empty());
}

TEST(DetectVariant, UnknownVocabularyLogsAndFallsBackToBase) {
  LogCapture log(Logging::LogLevel::error);
  EXPECT_EQ(detectVariant(50000, 512), ModelVariant::base);
  // Comparing the whole vector also proves that exactly one line was logged.
  EXPECT_EQ(log.lines, std::vector<std::string>{"Unrecognized vocabulary size: 50000, defaulting to base variant"});
}

class TempFolder {
 public:
  TempFolder() {
    std::string tmpl = (fs::temp_directory_path() / "quindle-model-utilities-XXXXXX").string();
    // mkdtemp overwrites the X characters in place, hence the mutable string. The name it makes is
    // unique, so test processes running side by side do not share a folder.
    if (mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = tmpl;
  }
  ~TempFolder() {
    // The overload with an error code reports a failed removal without throwing, because an
    // exception leaving a destructor would end the process.
    std::error_code ec;
    fs::remove_all(path, ec);
  }
  fs::path path;
};

TEST(DetectModelURL, PrefersTheCompiledFormUnlessOnlyThePackageExists) {
  // A package must resolve to the model file deep inside it, whereas the compiled form resolves to
  // its folder.
  const fs::path packageFile = fs::path("AudioEncoder.mlpackage") / "Data" / "com.apple.CoreML" / "model.mlmodel";
  struct Case {
    const char* name;
    bool compiled, package;
    fs::path expected;
  };
  // With neither form on disk the compiled path is still returned, so getting a path back is no
  // proof that the model exists.
  const Case cases[] = {
      {"only the package", false, true, packageFile},
      {"both", true, true, "AudioEncoder.mlmodelc"},
      {"neither", false, false, "AudioEncoder.mlmodelc"},
      {"only compiled", true, false, "AudioEncoder.mlmodelc"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each row keeps the files of one case from deciding the next.
    TempFolder folder;
    if (c.compiled) fs::create_directories(folder.path / "AudioEncoder.mlmodelc");
    if (c.package) {
      // An ofstream does not create folders, so the parents come first. The temporary stream below
      // is closed at the end of its statement, before detection looks at the disk.
      fs::create_directories((folder.path / packageFile).parent_path());
      std::ofstream(folder.path / packageFile) << "model";
    }
    EXPECT_EQ(detectModelURL(folder.path, "AudioEncoder"), folder.path / c.expected);
  }
}

TEST(InitMLMultiArray, FillsOnlyWithAValueOfTheElementType) {
  const std::vector<int> shape{2, 3};
  struct Case {
    const char* name;
    MultiArray array;
    double expected;  // every element
  };
  // The fill value counts only if its C++ type is that of the element type; nothing is converted,
  // and a mismatch leaves zeros. So 1.5f fills a float32 array with 1.5, while the double 1.5
  // leaves it at 0, and the integer 7 does too.
  const Case cases[] = {
      {"float with float", initMLMultiArray(shape, DataType::float32, 1.5f), 1.5},
      {"float with integer 0", initMLMultiArray(shape, DataType::float32, 7), 0},
      {"float with double", initMLMultiArray(shape, DataType::float32, 1.5), 0},
      {"int32 with int32", initMLMultiArray(shape, DataType::int32, std::int32_t{-3}), -3},
      {"int32 with float", initMLMultiArray(shape, DataType::int32, 2.0f), 0},
      {"double with double", initMLMultiArray(shape, DataType::float64, 0.25), 0.25},
      {"double with float", initMLMultiArray(shape, DataType::float64, 0.25f), 0},
      {"half with half", initMLMultiArray(shape, DataType::float16, Float16(-10000.0f)), -10000},
      {"half with float", initMLMultiArray(shape, DataType::float16, 0.5f), 0},
      {"half with text", initMLMultiArray(shape, DataType::float16, std::string("1")), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.array.shape(), shape);
    // Exact comparison works for the half row as well: near 10000 half values lie 8 apart, and
    // 10000 is a multiple of 8. ASSERT stops at the first wrong element instead of repeating the
    // failure for all six.
    for (std::int64_t i = 0; i < c.array.count(); ++i) ASSERT_EQ(c.array.value(i), c.expected) << i;
  }
  // The requested element type stands even when the fill value, here an int, has a different one.
  EXPECT_EQ(initMLMultiArray(shape, DataType::float16, 0).dataType(), DataType::float16);
  EXPECT_EQ(initMLMultiArray(shape, DataType::int32, 0).dataType(), DataType::int32);
}

TEST(InitMLMultiArray, RejectsWhatCannotBeMade) {
  // An empty shape is refused in two ways: the surface function returns nothing, while the filling
  // function throws.
  EXPECT_FALSE(uninitializedIOSurfaceArray({}));
  EXPECT_THROW((void)initMLMultiArray({}, DataType::float16, Float16(1.0f)), platform::ml::ModelError);
  try {
    (void)initMLMultiArray({2}, static_cast<DataType>(99), 1.0f);
    // Unlike FAIL, ADD_FAILURE does not return, so the surface checks below still run.
    ADD_FAILURE() << "accepted";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Unsupported data type");
  }
  auto surface = uninitializedIOSurfaceArray({1, 4, 5});
  ASSERT_TRUE(surface);
  EXPECT_EQ(surface->shape(), (std::vector<int>{1, 4, 5}));
  // The call passes no element type; surface arrays come out in half precision.
  EXPECT_EQ(surface->dataType(), DataType::float16);
}

// Scales "x" by a constant into "y"; a test stand-in for a compiled model.
class Scaler final : public Model {
 public:
  // The description is parsed from text, so no model folder is needed. The logits output is
  // optional and is not produced by the prediction; it is declared so that its shape can be read
  // in the dimension test.
  explicit Scaler(float factor)
      : Model(ModelDescription::parse(R"({"format": "quindle-compiled-model", "version": 1, "architecture": "test",
            "inputs": [{"name": "x", "type": "float32", "shape": [1, 3]}],
            "outputs": [{"name": "y", "type": "float32", "shape": [1, 3]},
                        {"name": "logits", "type": "float16", "shape": [1, 1, 51866], "optional": true}]})",
                                      "scaler", {}),
              {}),
        factor_(factor) {}

 protected:
  // Relies on the caller for the presence and shape of x: the value is dereferenced unchecked and
  // exactly three elements are read. The factor is the one member it uses, and each call returns a
  // provider of its own.
  std::unique_ptr<FeatureProvider> predictValidated(const FeatureProvider& in,
                                                    const platform::ml::PredictionOptions&) const override {
    const MultiArray x = *in.featureValue("x");
    MultiArray y({1, 3}, DataType::float32);
    for (int i = 0; i < 3; ++i) y.setValue(i, factor_ * x.value(i));
    auto out = std::make_unique<DictionaryFeatureProvider>();
    out->set("y", y);
    return out;
  }

 private:
  float factor_;
};

TEST(ModelDimensions, ReadTheShapeOfANamedFeature) {
  const Scaler model(2.0f);
  struct Case {
    const char* name;
    const Model* model;
    bool output;
    const char* feature;
    int position;
    std::optional<int> expected;
  };
  // Sizes come from the declared shapes, without a prediction. Positions count from 0, so position
  // 2 of logits [1, 1, 51866] gives 51866 and position 3 is past the end. Inputs and outputs are
  // searched separately, which is why x is not found among the outputs. A null model, an unknown
  // name or a bad position gives nullopt, not an error.
  const Case cases[] = {
      {"output width", &model, true, "logits", 2, 51866},
      {"output first", &model, true, "y", 0, 1},
      {"input", &model, false, "x", 1, 3},
      {"input asked as output", &model, true, "x", 1, std::nullopt},
      {"no such feature", &model, true, "alignment_heads_weights", 1, std::nullopt},
      {"beyond the shape", &model, true, "logits", 3, std::nullopt},
      {"negative position", &model, false, "x", -1, std::nullopt},
      {"no model", nullptr, true, "y", 1, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.output ? getModelOutputDimention(c.model, c.feature, c.position)
                       : getModelInputDimention(c.model, c.feature, c.position),
              c.expected);
  }
}

TEST(AsyncPrediction, YieldsTheOutputOrPassesTheErrorOn) {
  auto model = std::make_shared<const Scaler>(3.0f);
  auto good = std::make_shared<DictionaryFeatureProvider>();
  MultiArray x({1, 3}, DataType::float32);
  x.setValue(2, 2.0);
  good->set("x", x);
  // Has the right number of elements but the shape [3], where the model declares [1, 3], so a
  // check of the count alone would let it through.
  auto bad = std::make_shared<DictionaryFeatureProvider>();
  bad->set("x", MultiArray({3}, DataType::float32));

  // Both predictions are started before either result is fetched, so the failing one must not
  // disturb the other. Starting the bad one lies outside the try block: its error has to wait
  // until get is called.
  auto first = asyncPrediction(model, good);
  auto second = asyncPrediction(model, bad);
  // The input 2 at index 2 times the factor 3 gives 6. The provider returned by get is a
  // temporary, so the value is read within the same expression.
  EXPECT_EQ((*first.get()->featureValue("y")).value(2), 6.0);
  try {
    (void)second.get();
    ADD_FAILURE() << "accepted";
  } catch (const platform::ml::ModelError& e) {
    EXPECT_NE(std::string(e.what()).find("'x'"), std::string::npos) << e.what();
  }
}

TEST(ResolveAbsolutePath, ExpandsTheHomeAndAnchorsRelativePaths) {
  // Building a string from a null pointer is undefined, so an unset HOME becomes an empty string,
  // which the next line reports.
  const std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
  ASSERT_FALSE(home.empty());
  const std::string cwd = fs::current_path().string();
  struct Case {
    std::string in, expected;
  };
  // With home /h and working directory /w, "~/x" becomes /h/x, "~" becomes /h, "a/b" becomes
  // /w/a/b, and "/a" stays as it is.
  const Case cases[] = {
      {"~/x", home + "/x"},
      {"~", home},
      {"a/b", (fs::path(cwd) / "a/b").string()},
      {"/a", "/a"},
      {"~other/x", (fs::path(cwd) / "~other/x").string()},  // only the own home is expanded
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(resolveAbsolutePath(c.in), c.expected);
  }
}

TEST(ModelSupportLookup, AbsentConfigurationMeansTheBuiltInTable) {
  const ModelSupport builtIn = Constants::fallbackModelSupportConfig().modelSupport("Mac15,3");
  EXPECT_EQ(modelSupport("Mac15,3"), builtIn);
  // Pins an entry of the built-in table, so a new default for this device has to be changed here
  // too.
  EXPECT_EQ(builtIn.defaultModel, "openai_whisper-large-v3-v20240930");
  // The single entry is listed under "Mac15", without the part after the comma, and still has to
  // answer for "Mac15,3". Its default differs from the built-in one, which shows which table was
  // used.
  const ModelSupportConfig remote("repo", "1", {{{"Mac15"}, {"tiny-model", {"tiny-model"}, {}}}}, false);
  EXPECT_EQ(modelSupport("Mac15,3", &remote).defaultModel, "tiny-model");
  const ModelSupportSummary summary = modelSupportSummary("Mac15,3", &remote);
  EXPECT_EQ(summary.defaultModel, "tiny-model");
  EXPECT_EQ(summary.disabled, modelSupport("Mac15,3", &remote).disabled);
}

TEST(HardwareFacts, AnswerTheSysctlNamesFromThisSystem) {
  EXPECT_FALSE(ProcessInfo::hwModel().empty());
  EXPECT_EQ(ProcessInfo::hwModel(), stringFromSysctl("hw.model"));
  EXPECT_GE(std::stoi(ProcessInfo::threads()), 1) << ProcessInfo::threads();
  // Parsing and printing again must give the same text, which rules out padding, leading zeros and
  // trailing characters: "08" would come back as "8".
  EXPECT_EQ(ProcessInfo::cores(), std::to_string(std::stoi(ProcessInfo::cores())));  // a decimal number
  EXPECT_EQ(stringFromSysctl("kern.no.such.name"), "");
}

TEST(MemoryUsage, LogsTheResidentFigureWithItsCaption) {
  EXPECT_GT(getMemoryUsage(), 0u);
  {
    LogCapture log(Logging::LogLevel::debug);
    logCurrentMemoryUsage("Audio Loading and Convert");
    ASSERT_EQ(log.lines.size(), 1u);
    // The resident figure moves between two readings (the log line itself allocates), so the logged
    // number is held to a reading taken right after it, not to the same megabyte.
    const std::string caption = "Audio Loading and Convert - Memory usage: ";
    // rfind with position 0 can match just at the start, so this is a prefix test that does not
    // search the rest of the line.
    ASSERT_EQ(log.lines[0].rfind(caption, 0), 0u) << log.lines[0];
    ASSERT_TRUE(log.lines[0].ends_with(" MB")) << log.lines[0];
    // Drops the caption in front and the three characters of " MB" behind, so a line ending in
    // "usage: 57 MB" leaves "57".
    const std::string figure = log.lines[0].substr(caption.size(), log.lines[0].size() - caption.size() - 3);
    ASSERT_FALSE(figure.empty());
    ASSERT_EQ(figure.find_first_not_of("0123456789"), std::string::npos) << figure;
    const double logged = std::stod(figure);
    // Both figures are in megabytes, so readings of 57 and 60 pass and 57 and 70 do not.
    EXPECT_NEAR(logged, static_cast<double>(getMemoryUsage()), 8.0);
  }
  // The inner scope has closed, so the first capture has let go of the shared logger before this
  // one takes it. At info level the memory line must no longer appear.
  LogCapture quiet(Logging::LogLevel::info);
  logCurrentMemoryUsage("X");
  EXPECT_TRUE(quiet.lines.empty());
}

}  // namespace
}  // namespace quindle::engine
