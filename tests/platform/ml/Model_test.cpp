#include "platform/ml/Model.h"

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/ml/ModelError.h"

namespace quindle::platform::ml {
namespace {

// Doubles its input "x" ([2] float32) into "y".
class Doubler final : public Model {
 public:
  explicit Doubler(ModelDescription d) : Model(std::move(d), {}) {}

 protected:
  std::unique_ptr<FeatureProvider> predictValidated(const FeatureProvider& in,
                                                    const PredictionOptions&) const override {
    MultiArray x = *in.featureValue("x");
    MultiArray y({2}, DataType::float32);
    for (int i = 0; i < 2; ++i) y.setValue(i, 2 * x.value(i));
    auto out = std::make_unique<DictionaryFeatureProvider>();
    out->set("y", y);
    return out;
  }
};

ModelDescription doublerDescription() {
  return ModelDescription::parse(R"({"format": "quindle-compiled-model", "version": 1, "architecture": "test",
      "inputs": [{"name": "x", "type": "float32", "shape": [2], "accepts": ["float16"]}],
      "outputs": [{"name": "y", "type": "float32", "shape": [2]}]})",
                                 "test", {});
}

std::string errorOf(const Model& m, const FeatureProvider& in) {
  try {
    (void)m.prediction(in);
  } catch (const ModelError& e) {
    return e.what();
  }
  return "";
}

TEST(Model, ChecksInputsAgainstItsDescription) {
  Doubler m(doublerDescription());
  struct Case {
    const char* name;
    std::optional<MultiArray> x;
    const char* expected;  // substring of the error; empty for success
  };
  const Case cases[] = {
      {"fits", MultiArray({2}, DataType::float32), ""},
      {"accepted other type", MultiArray({2}, DataType::float16), ""},
      {"missing", std::nullopt, "input feature 'x' is missing"},
      {"wrong shape", MultiArray({1, 2}, DataType::float32), "input feature 'x' has shape [1, 2], expected [2]"},
      {"wrong type", MultiArray({2}, DataType::int32), "input feature 'x' holds int32, expected float32 or float16"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DictionaryFeatureProvider in;
    if (c.x) in.set("x", *c.x);
    const std::string error = errorOf(m, in);
    if (std::string(c.expected).empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
  }
}

TEST(Model, PredictsFromSeveralThreadsAtOnce) {
  Doubler m(doublerDescription());
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int k = 0; k < 200; ++k) {
        DictionaryFeatureProvider in;
        MultiArray x({2}, DataType::float32);
        x.setValue(0, t);
        x.setValue(1, k);
        in.set("x", x);
        auto y = *m.prediction(in)->featureValue("y");
        if (y.value(0) != 2 * t || y.value(1) != 2 * k) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

TEST(Model, LoadingReportsTheFolderAndFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("quindle-model-test-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "Empty.mlmodelc");
  std::filesystem::create_directories(dir / "Odd.mlmodelc");
  std::ofstream(dir / "Odd.mlmodelc" / "coremldata.bin")
      << R"({"format": "quindle-compiled-model", "version": 1, "architecture": "nonesuch", "inputs": [], "outputs": []})";
  struct Case {
    std::filesystem::path folder;
    std::string expected;
  };
  const Case cases[] = {
      {dir / "Missing.mlmodelc", "Missing.mlmodelc is not a folder"},
      {dir / "Empty.mlmodelc", "Empty.mlmodelc/coremldata.bin cannot be read"},
      {dir / "Odd.mlmodelc", "unknown architecture 'nonesuch'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    try {
      (void)loadModel(c.folder);
      ADD_FAILURE() << "loaded";
    } catch (const ModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quindle::platform::ml
