/*
 * Checks the figures PipelineTimings derives from six stage times (two totals, percentage shares
 * and the slowest stage) and how they travel through JSON. The odd inputs matter most: ties, NaN,
 * totals that are not positive, and stored totals that disagree with the stages.
 */
#include "diarization/Core/PipelineTimings.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/foundation/json/Json.h"

namespace quindle::diarization {
namespace {

namespace json = platform::json;

TEST(PipelineTimings, TotalsSharesAndTheSlowestStage) {
  // The total is the sum of all six, 21. The inference total of 12 equals segmentation, embedding
  // and clustering together, 3 + 4 + 5.
  const PipelineTimings t(1, 2, 3, 4, 5, 6);
  EXPECT_EQ(t.totalInferenceSeconds(), 12);
  EXPECT_EQ(t.totalProcessingSeconds(), 21);
  const auto shares = t.stagePercentages();
  ASSERT_EQ(shares.size(), 6u);
  // Shares are percentages of the whole total: 6 / 21 × 100 ≈ 28.5714.
  EXPECT_NEAR(shares.at("Post Processing"), 28.571428, 1e-5);
  EXPECT_NEAR(shares.at("Model Compilation"), 100.0 / 21, 1e-12);
  EXPECT_EQ(t.bottleneckStage(), "Post Processing");
}

TEST(PipelineTimings, TheBottleneckKeepsTheEarlierStageOnTiesAndNaN) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The expected names fit a scan in stage order that moves on only for a strictly greater time. 5
  // against 5 stays at Segmentation, and since a comparison with NaN is false, NaN neither
  // displaces 3 nor gives way to 9.
  struct Row {
    const char* name;
    PipelineTimings timings;
    const char* bottleneck;
  } rows[] = {
      {"all zero", PipelineTimings(0, 0, 0, 0, 0, 0), "Model Compilation"},
      {"tie between segmentation and embedding", PipelineTimings(1, 2, 5, 5, 3, 4), "Segmentation"},
      {"NaN later never wins", PipelineTimings(1, 2, 3, nan, 0, 0), "Segmentation"},
      {"NaN first is never replaced", PipelineTimings(nan, 2, 3, 9, 0, 0), "Model Compilation"},
      {"clustering alone", PipelineTimings(0, 0, 0, 0, 0.5, 0), "Speaker Clustering"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.timings.bottleneckStage(), row.bottleneck);
  }
}

TEST(PipelineTimings, SharesAreEmptyUnlessTheTotalIsPositive) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_TRUE(PipelineTimings(0, 0, 0, 0, 0, 0).stagePercentages().empty());
  // 1 + -2 gives a total of -1, and the NaN below makes the total NaN, which is not greater than
  // zero either.
  EXPECT_TRUE(PipelineTimings(1, -2, 0, 0, 0, 0).stagePercentages().empty());
  EXPECT_TRUE(PipelineTimings(1, nan, 0, 0, 0, 0).stagePercentages().empty());
}

TEST(PipelineTimings, JsonKeepsTheStoredTotals) {
  // The totals 100 and 200 contradict the stages, which add up to 12 and 21, so a decoder that
  // recomputed them would fail here. The unknown key must do no harm.
  const std::string text = R"({"modelCompilationSeconds":1,"audioLoadingSeconds":2,"segmentationSeconds":3,)"
                           R"("embeddingExtractionSeconds":4,"speakerClusteringSeconds":5,"postProcessingSeconds":6,)"
                           R"("totalInferenceSeconds":100,"totalProcessingSeconds":200,"extra":"ignored"})";
  const auto t = json::decode<PipelineTimings>(text);
  EXPECT_EQ(t.segmentationSeconds(), 3);
  EXPECT_EQ(t.totalInferenceSeconds(), 100);
  EXPECT_EQ(t.totalProcessingSeconds(), 200);
  // The second round shows that the encoder, too, writes the stored total and not the sum.
  const auto again = json::decode<PipelineTimings>(json::encode(t));
  EXPECT_EQ(again.totalProcessingSeconds(), 200);
  EXPECT_EQ(again.postProcessingSeconds(), 6);

  const auto written = json::parse(json::encode(PipelineTimings(0.25, 0, 0, 0, 0, 0.5)));
  // Six stages and two totals make eight keys; the total here is 0.25 + 0.5.
  EXPECT_EQ(written.size(), 8u);
  EXPECT_EQ(written.at("totalProcessingSeconds").get<double>(), 0.75);
}

TEST(PipelineTimings, DecodingNeedsEveryKeyAndEncodingRefusesNonFiniteValues) {
  // The absent total could be worked out from the six stages, yet decoding must report the missing
  // key by name.
  const std::string missing =
      R"({"modelCompilationSeconds":1,"audioLoadingSeconds":2,"segmentationSeconds":3,)"
      R"("embeddingExtractionSeconds":4,"speakerClusteringSeconds":5,"postProcessingSeconds":6,)"
      R"("totalInferenceSeconds":12})";
  try {
    (void)json::decode<PipelineTimings>(missing);
    FAIL() << "decoded without totalProcessingSeconds";
  } catch (const json::DecodingError& e) {
    EXPECT_EQ(e.kind(), json::DecodingError::Kind::keyNotFound);
    EXPECT_NE(std::string(e.what()).find("totalProcessingSeconds"), std::string::npos) << e.what();
  }
  const std::string wrongType =
      R"({"modelCompilationSeconds":"1","audioLoadingSeconds":2,"segmentationSeconds":3,)"
      R"("embeddingExtractionSeconds":4,"speakerClusteringSeconds":5,"postProcessingSeconds":6,)"
      R"("totalInferenceSeconds":12,"totalProcessingSeconds":21})";
  EXPECT_THROW((void)json::decode<PipelineTimings>(wrongType), json::DecodingError);
  EXPECT_THROW((void)json::encode(PipelineTimings(std::numeric_limits<double>::infinity(), 0, 0, 0, 0, 0)),
               json::EncodingError);
}

}  // namespace
}  // namespace quindle::diarization
