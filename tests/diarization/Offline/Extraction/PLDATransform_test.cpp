/*
 * Checks the PLDA step that turns 256-value embeddings into 128-value rho vectors, in batches of
 * up to 32 after a warm-up prediction. One test recomputes the formula from the tensors of a
 * generated model. The others use a scripted model that records batch sizes and answers with
 * predictable numbers, which exposes batching, row order, length checks and failures. Scoring is
 * tested last and needs no prediction.
 */
#include "diarization/Offline/Extraction/PLDATransform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <mutex>

#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/Safetensors.h"
#include "platform/ml/diarizer/DiarizerParameters.h"
#include "tests/support/DiarizerModelSet.h"
#include "tests/support/ScriptedModel.h"
#include "tests/support/hub/LogCapture.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::diarization {
namespace {

using platform::ml::DataType;
using platform::ml::DictionaryFeatureProvider;
using platform::ml::FeatureProvider;
using platform::ml::MultiArray;
using Case = OfflineDiarizationError::Case;

// The rho width can be changed so that a test can declare a model whose output is too narrow.
platform::ml::ModelDescription pldaDescription(int rho = 128) {
  platform::ml::ModelDescription d;
  d.architecture = "scripted";
  d.inputs.push_back(platform::ml::diarizer::batchFeature("embeddings", {1, 256}, 32));
  d.outputs.push_back(platform::ml::diarizer::batchFeature("rho", {1, rho}, 32));
  return d;
}

// Records the batch size of every prediction; answers row i, value j = first value of row i + j.
struct Recorder {
  // Guards batches, since the model callback may be entered from more than one thread.
  std::mutex mutex;
  std::vector<int> batches;
  // The callback captures this, so the recorder must outlive the model. The tests declare it
  // before the transform, or in the same scope, for that reason.
  std::shared_ptr<testsupport::ScriptedModel> model(int rho = 128, bool failOnZeros = false) {
    return std::make_shared<testsupport::ScriptedModel>(
        pldaDescription(rho), [this, rho, failOnZeros](const FeatureProvider& in) -> std::unique_ptr<FeatureProvider> {
          const MultiArray& x = *in.featureArray("embeddings");
          const int n = x.shape()[0];
          {
            std::lock_guard lock(mutex);
            batches.push_back(n);
          }
          // Matches only the warm-up, a single row of zeros. Rows made by embeddings() start at 1
          // or more, so real batches never fail here.
          if (failOnZeros && n == 1 && x.value(0) == 0 && x.value(255) == 0)
            throw platform::ml::ModelError("cold model");
          MultiArray y({n, rho}, DataType::float32);
          // Input rows are located through offsetOf, which respects the layout of the array passed
          // in, while the new output is filled in plain row order.
          for (int i = 0; i < n; ++i)
            for (int j = 0; j < rho; ++j) y.setValue(i * rho + j, x.valueAtOffset(x.offsetOf({i, 0})) + j);
          auto out = std::make_unique<DictionaryFeatureProvider>();
          out->set("rho", y);
          return out;
        });
  }
};

// Row i starts at i + 1 and rises by 0.001 a step, so the first value identifies the row. The
// recorder answers the third row with 3, 4, 5 and so on.
std::vector<std::vector<float>> embeddings(int count, int size = 256) {
  std::vector<std::vector<float>> e(static_cast<std::size_t>(count),
                                    std::vector<float>(static_cast<std::size_t>(size)));
  for (int i = 0; i < count; ++i)
    for (int j = 0; j < size; ++j)
      e[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = static_cast<float>(i + 1) + 0.001f * j;
  return e;
}

TEST(PLDATransform, IsItsFormulaOnAGeneratedModel) {
  testing::TempDir dir;
  const auto folder = testsupport::writeTinyDiarizerSet(dir.path());
  const PLDATransform t(platform::ml::loadModel(folder / "PldaRho.mlmodelc"), {1.0, 2.0});
  const auto file = platform::ml::Safetensors::open(folder / "PldaRho.mlmodelc" / "model.safetensors");
  // Reads a tensor as 32-bit floats and widens it to double, so the reference below is computed
  // more precisely than the model's own values.
  auto tensor = [&](const char* name) {
    const auto* v = file->find(name);
    const float* p = reinterpret_cast<const float*>(v->data);
    return std::vector<double>(p, p + v->elementCount());
  };
  const auto mean1 = tensor("mean1"), mean2 = tensor("mean2"), lda = tensor("lda"), mu = tensor("mu"),
             tr = tensor("tr");
  // 33 rows make one full batch of 32 and a second batch of one.
  auto x = embeddings(33);
  // Plain embeddings() rows are nearly flat and differ mostly in scale, which length normalisation
  // would largely hide. The sine gives them distinct directions.
  for (auto& row : x)
    for (std::size_t j = 0; j < row.size(); ++j) row[j] = std::sin(row[j] * 7.0f + static_cast<float>(j));
  const auto rho = t.transform(x);
  ASSERT_EQ(rho.size(), 33u);
  auto lengthTo = [](std::vector<double>& v, double length) {
    double n = 0;
    for (double e : v) n += e * e;
    for (double& e : v) e *= length / std::sqrt(n);
  };
  // Rows 0 and 31 are the ends of the first batch, and row 32 is the only one in the second.
  for (std::size_t b : {0u, 31u, 32u}) {
    // The reference subtracts mean1, scales to length 16 (the root of 256), projects through lda
    // to 128 values, subtracts mean2, scales to the root of 128, subtracts mu and multiplies by
    // tr. The order matters, because each scaling depends on the subtraction before it.
    std::vector<double> a(256), c(128, 0.0);
    for (std::size_t i = 0; i < 256; ++i) a[i] = x[b][i] - mean1[i];
    lengthTo(a, 16.0);
    for (std::size_t j = 0; j < 128; ++j) {
      for (std::size_t i = 0; i < 256; ++i) c[j] += lda[i * 128 + j] * a[i];
      c[j] -= mean2[j];
    }
    lengthTo(c, std::sqrt(128.0));
    for (std::size_t o = 0; o < 128; ++o) {
      double v = 0;
      for (std::size_t j = 0; j < 128; ++j) v += tr[o * 128 + j] * (c[j] - mu[j]);
      EXPECT_NEAR(rho[b][o], v, 1e-5) << b << " " << o;
    }
  }
  EXPECT_EQ(t.phiParameters(), (std::vector<double>{1.0, 2.0}));
}

TEST(PLDATransform, BatchesOfAtMostThirtyTwoAfterAWarmUp) {
  struct Row {
    int count;
    std::vector<int> batches;
  };
  // The leading 1 is the warm-up. 33 rows then run as 32 and 1, while an empty input runs nothing,
  // not even the warm-up.
  const Row rows[] = {{33, {1, 32, 1}}, {64, {1, 32, 32}}, {0, {}}, {1, {1, 1}}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.count);
    // A new recorder and transform for each row make the warm-up happen again.
    Recorder rec;
    const PLDATransform t(rec.model(), {});
    const auto out = t.transform(embeddings(r.count));
    EXPECT_EQ(rec.batches, r.batches);
    ASSERT_EQ(out.size(), static_cast<std::size_t>(r.count));
    if (r.count > 0) {
      EXPECT_EQ(out.back()[0], static_cast<double>(r.count));  // rows stay in input order
      EXPECT_EQ(out.back()[5], static_cast<double>(r.count) + 5);
    }
  }
}

TEST(PLDATransform, AWrongLengthFailsTheWholeCallWhereverItIs) {
  // Index 39 falls in the second batch. No batch may be recorded even then, so lengths are checked
  // for the whole input before the warm-up or any prediction.
  for (std::size_t at : {0u, 20u, 39u}) {
    SCOPED_TRACE(at);
    Recorder rec;
    const PLDATransform t(rec.model(), {});
    auto x = embeddings(40);
    x[at].pop_back();
    try {
      (void)t.transform(x);
      ADD_FAILURE() << "transformed";
    } catch (const OfflineDiarizationError& e) {
      EXPECT_EQ(e.errorCase(), Case::invalidConfiguration);
      EXPECT_EQ(e.detail(), "Expected 256-dim embeddings, got 255");
    }
    EXPECT_TRUE(rec.batches.empty());
  }
  // The overload for a single vector has its own message, with "embedding" in the singular.
  Recorder rec;
  try {
    (void)PLDATransform(rec.model(), {}).transform(std::vector<float>(255));
    ADD_FAILURE() << "transformed";
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(e.detail(), "Expected 256-dim embedding, got 255");
  }
}

TEST(PLDATransform, AFailedWarmUpOnlyLeavesADebugLine) {
  testing::LogCapture log;
  Recorder rec;
  const PLDATransform t(rec.model(128, true), {});
  const auto out = t.transform(embeddings(3));
  EXPECT_EQ(out.size(), 3u);
  const auto lines = log.messages(models::AppLogger::Level::debug, "OfflinePLDA");
  ASSERT_EQ(lines.size(), 1u);
  // rfind with position 0 can match only at the start, so this tests for a prefix.
  EXPECT_EQ(lines[0].rfind("PLDA warmup skipped due to error: ", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("cold model"), std::string::npos);
}

TEST(PLDATransform, AShortOrMissingRhoIsRefusedNotReadPast) {
  {
    Recorder rec;
    const PLDATransform t(rec.model(100), {});  // 100 values a row where 128 are needed
    try {
      (void)t.transform(embeddings(2));
      ADD_FAILURE() << "transformed";
    } catch (const OfflineDiarizationError& e) {
      EXPECT_EQ(e.errorCase(), Case::processingFailed);
      // Two rows of 100 give 200 values where 256 are needed. The count of 2 embeddings also shows
      // that the error comes from the real batch and not from the one-row warm-up.
      EXPECT_NE(e.detail().find("200 rho values for 2 embeddings"), std::string::npos) << e.detail();
    }
  }
  platform::ml::ModelDescription d = pldaDescription();
  // The description and the returned provider both use the other name, so rho is absent wherever
  // it is looked up.
  d.outputs[0].name = "other";
  const auto model = std::make_shared<testsupport::ScriptedModel>(d, [](const FeatureProvider&) {
    auto out = std::make_unique<DictionaryFeatureProvider>();
    out->set("other", MultiArray({1, 128}, DataType::float32));
    return out;
  });
  try {
    (void)PLDATransform(model, {}).transform(embeddings(1));
    ADD_FAILURE() << "transformed";
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(e.detail(), "PldaRho model did not produce rho output");
  }
}

TEST(PLDATransform, ScoresAreCosinesOfFullRhoVectors) {
  Recorder rec;
  const PLDATransform t(rec.model(), {});
  std::vector<double> a(128), zero(128, 0.0);
  for (std::size_t i = 0; i < 128; ++i) a[i] = std::cos(static_cast<double>(i));
  EXPECT_NEAR(t.score(a, a), 1.0, 1e-12);
  EXPECT_EQ(t.score(a, zero), 0.0);
  // Two equal vectors would have a cosine of 1, so the 0 shows that a length other than 128 is
  // turned down before any arithmetic.
  EXPECT_EQ(t.score(std::vector<double>(127, 1.0), std::vector<double>(127, 1.0)), 0.0);
  EXPECT_EQ(t.score(a, std::vector<double>(127, 1.0)), 0.0);
}

}  // namespace
}  // namespace quindle::diarization
