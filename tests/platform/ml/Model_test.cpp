/*
 * Runs two tiny models through the public Model interface to test what surrounds a network:
 * checking inputs, batching, loading and concurrent use. A test parses a JSON description, puts
 * arrays into a DictionaryFeatureProvider and calls prediction, which checks them against the
 * description before predictValidated computes "y". Refusals arrive as ModelError, and the tests
 * match a substring of the message. The loading tests write model folders under the temporary
 * directory and remove them at the end.
 */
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
    // Dereferenced unchecked: a missing "x" has been refused before this runs. value() reads by
    // linear index whatever the element type, so an accepted float16 input takes the same loop.
    MultiArray x = *in.featureValue("x");
    MultiArray y({2}, DataType::float32);
    for (int i = 0; i < 2; ++i) y.setValue(i, 2 * x.value(i));
    auto out = std::make_unique<DictionaryFeatureProvider>();
    out->set("y", y);
    return out;
  }
};

ModelDescription doublerDescription() {
  // "accepts" widens the input beyond its declared float32, so a float16 array passes while int32
  // is refused with both types named.
  return ModelDescription::parse(R"({"format": "quindle-compiled-model", "version": 1, "architecture": "test",
      "inputs": [{"name": "x", "type": "float32", "shape": [2], "accepts": ["float16"]}],
      "outputs": [{"name": "y", "type": "float32", "shape": [2]}]})",
                                 "test", {});
}

// Returns the message of the ModelError that a prediction raises, or "" when it succeeds. Another
// kind of exception passes through and fails the calling test.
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
    // Success needs its own branch: find("") matches at position 0 of any string, so the substring
    // check would accept every error.
    if (std::string(c.expected).empty()) {
      EXPECT_EQ(error, "");
    } else {
      EXPECT_NE(error.find(c.expected), std::string::npos) << error;
    }
  }
}

// Sums the rows of "x" ([1…4, 3] float32) into "y" ([n, 1]), reading "x" through its strides.
class RowSummer final : public Model {
 public:
  explicit RowSummer(ModelDescription d) : Model(std::move(d), {}) {}

 protected:
  std::unique_ptr<FeatureProvider> predictValidated(const FeatureProvider& in,
                                                    const PredictionOptions&) const override {
    const MultiArray& x = *in.featureArray("x");
    // The row count comes from the actual input, not from the description's default shape.
    // Validation has already held it to 1 to 4 and the width to 3, which the fixed inner loop
    // relies on.
    const int n = x.shape()[0];
    MultiArray y({n, 1}, DataType::float32);
    for (int i = 0; i < n; ++i) {
      double sum = 0;
      // offsetOf turns row and column into a storage offset through the strides, and valueAtOffset
      // reads there. With strides {16, 1}, element {1, 2} lies at 18, where a packed array has it
      // at 5.
      for (int j = 0; j < 3; ++j) sum += x.valueAtOffset(x.offsetOf({i, j}));
      y.setValue(i, sum);
    }
    auto out = std::make_unique<DictionaryFeatureProvider>();
    out->set("y", y);
    return out;
  }
};

ModelDescription rowSummerDescription() {
  // Ranges are inclusive pairs, one per dimension: the rows may run from 1 to 4, while equal ends
  // fix the width at 3.
  return ModelDescription::parse(R"({"format": "quindle-compiled-model", "version": 1, "architecture": "row-summer",
      "inputs": [{"name": "x", "type": "float32", "shape": [1, 3], "shape_ranges": [[1, 4], [3, 3]]}],
      "outputs": [{"name": "y", "type": "float32", "shape": [1, 1], "shape_ranges": [[1, 4], [1, 1]]}]})",
                                 "test", {});
}

DictionaryFeatureProvider rows(int n) {
  MultiArray x({n, 3}, DataType::float32);
  // Element k holds k, so row i is 3i, 3i + 1, 3i + 2 and sums to 9i + 3: 3, 12, 21, 30.
  for (int i = 0; i < n * 3; ++i) x.setValue(i, i);
  DictionaryFeatureProvider in;
  in.set("x", x);
  return in;
}

TEST(Model, FlexibleInputsTakeEveryAllowedShapeAndRefuseTheRest) {
  RowSummer m(rowSummerDescription());
  // Both ends of the allowed range. For n = 4 the last row is 9, 10, 11, and its sum is 30.
  for (int n : {1, 4}) {
    SCOPED_TRACE(n);
    // Copied, not bound by reference, because the provider that prediction returns is destroyed at
    // the end of this statement.
    const auto y = *m.prediction(rows(n))->featureValue("y");
    EXPECT_EQ(y.shape(), (std::vector<int>{n, 1}));
    EXPECT_EQ(y.value(n - 1), 3 * (n - 1) * 3 + 3);
  }
  // One step outside each end. An array of zero rows can be built, so it is the model that must
  // refuse it.
  for (int n : {0, 5}) {
    SCOPED_TRACE(n);
    MultiArray x({n, 3}, DataType::float32);
    DictionaryFeatureProvider in;
    in.set("x", x);
    // The escape is the single ellipsis character that the message prints between the ends of a
    // range.
    EXPECT_NE(errorOf(m, in).find("expected [1\u20264, 3]"), std::string::npos) << errorOf(m, in);
  }
}

TEST(Model, ReadsAPaddedInputThroughItsStrides) {
  RowSummer m(rowSummerDescription());
  // Rows padded to 16 elements, as aligned model inputs are; the padding holds values that must not count.
  auto storage = std::make_shared<std::vector<float>>(2 * 16, 1000.0f);
  // Row 1 starts at element 16. A reader that took the buffer as packed would find padding at
  // elements 3 to 5 and sum 3000 instead of 12.
  for (int i = 0; i < 2; ++i)
    for (int j = 0; j < 3; ++j) (*storage)[static_cast<std::size_t>(i * 16 + j)] = static_cast<float>(i * 3 + j);
  DictionaryFeatureProvider in;
  // Strides count elements, not bytes.
  in.set("x", MultiArray::wrap(storage->data(), {2, 3}, {16, 1}, DataType::float32, storage));
  const auto y = *m.prediction(in)->featureValue("y");
  EXPECT_EQ(y.value(0), 3);
  EXPECT_EQ(y.value(1), 12);
}

TEST(Model, ABatchOfProvidersGivesOneResultEachInOrder) {
  RowSummer m(rowSummerDescription());
  // The row counts differ, so the first dimension of a result tells which input it came from.
  const auto a = rows(1), b = rows(2), c = rows(3);
  const FeatureProvider* inputs[] = {&a, &b, &c};
  const auto results = m.predictions(inputs);
  ASSERT_EQ(results.size(), 3u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(results[static_cast<std::size_t>(i)]->featureValue("y")->shape()[0], i + 1);
  EXPECT_TRUE(m.predictions({}).empty());
  // One bad member stops the batch before anything runs, naming its index.
  DictionaryFeatureProvider bad;
  // The valid member comes first, so the index 1 in the message must be the position of the bad
  // one.
  const FeatureProvider* withBad[] = {&a, &bad};
  try {
    (void)m.predictions(withBad);
    ADD_FAILURE() << "predicted";
  } catch (const ModelError& e) {
    EXPECT_NE(std::string(e.what()).find("batch input 1: input feature 'x' is missing"), std::string::npos) << e.what();
  }
}

// The factory that loadModel reaches through the registered name; this architecture has no use for
// the configuration.
std::shared_ptr<Model> makeRowSummer(ModelDescription d, const ModelConfiguration&) {
  return std::make_shared<RowSummer>(std::move(d));
}

TEST(Model, LoadsAnArchitectureATestRegistered) {
  const auto dir = std::filesystem::temp_directory_path() / ("quindle-arch-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "Sum.mlmodelc");
  // The stream is a temporary, closed at the end of the statement, so the description is fully on
  // disk before loadModel opens it.
  std::ofstream(dir / "Sum.mlmodelc" / "coremldata.bin") << rowSummerDescription().serialize(dir / "Sum.mlmodelc");
  // Must come before loadModel, which refuses an architecture name it does not know.
  registerArchitecture("row-summer", makeRowSummer);
  const auto m = loadModel(dir / "Sum.mlmodelc");
  EXPECT_EQ(m->prediction(rows(2))->featureValue("y")->value(1), 12);
  std::filesystem::remove_all(dir);
}

TEST(Model, PredictsFromSeveralThreadsAtOnce) {
  Doubler m(doublerDescription());
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while earlier threads run. The model and
    // the counter are shared by reference, whereas inputs and results belong to one iteration.
    threads.emplace_back([&, t] {
      for (int k = 0; k < 200; ++k) {
        DictionaryFeatureProvider in;
        MultiArray x({2}, DataType::float32);
        x.setValue(0, t);
        x.setValue(1, k);
        in.set("x", x);
        auto y = *m.prediction(in)->featureValue("y");
        // The thread number and the round are both in the input, so a result mixed up with another
        // thread's shows as a wrong value.
        if (y.value(0) != 2 * t || y.value(1) != 2 * k) ++wrong;
      }
    });
  }
  // Joining comes before the count is read, and before the threads are destroyed: destroying a
  // joinable std::thread ends the process.
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong, 0);
}

TEST(Model, LoadingReportsTheFolderAndFile) {
  const auto dir = std::filesystem::temp_directory_path() / ("quindle-model-test-" + std::to_string(::getpid()));
  // A folder left under the same process id could otherwise hold files that the missing and empty
  // cases must not find.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir / "Empty.mlmodelc");
  std::filesystem::create_directories(dir / "Odd.mlmodelc");
  // Well formed apart from its architecture name, so loading gets past reading the file and fails
  // at the lookup.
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
      // Reached when loading succeeds, which would otherwise pass unnoticed.
      ADD_FAILURE() << "loaded";
    } catch (const ModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.expected), std::string::npos) << e.what();
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace quindle::platform::ml
