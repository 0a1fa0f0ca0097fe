/*
 * Sends a ChunkEmbedding through the JSON encoder and decoder and expects the same values back,
 * then checks that bad texts and a NaN are refused with exceptions.
 */
#include "diarization/Core/ChunkEmbedding.h"
#include "platform/foundation/json/Json.h"

#include <gtest/gtest.h>

#include <limits>

namespace quindle::diarization {
namespace {

namespace json = platform::json;

TEST(ChunkEmbedding, JsonRoundTripKeepsEveryFieldExactly) {
  // 12.34, 0.1f and 1.0 / 3 have no exact binary form, so the exact comparisons below pass only if
  // enough digits are written to restore the same bits.
  const ChunkEmbedding e{"S3", 7, 2, 12.34, 13.5, {0.1f, -2.5f, 3e-8f}, {0.1, 1.0 / 3, -1e-300}};
  const std::string text = json::encode(e);
  const auto back = json::decode<ChunkEmbedding>(text);
  EXPECT_EQ(back.speakerId, "S3");
  EXPECT_EQ(back.chunkIndex, 7);
  EXPECT_EQ(back.speakerIndex, 2);
  EXPECT_EQ(back.startTimeSeconds, 12.34);
  EXPECT_EQ(back.endTimeSeconds, 13.5);
  EXPECT_EQ(back.embedding256, e.embedding256);
  EXPECT_EQ(back.rho128, e.rho128);
  // Floats are written in their own shortest form, not widened.
  EXPECT_NE(text.find("0.1,"), std::string::npos) << text;
}

TEST(ChunkEmbedding, DecodingFailsOnAMissingKeyOrWrongTypeAndEncodingOnNaN) {
  // One fault per text: no speakerId, a fractional chunkIndex, a string among the numbers of
  // embedding256.
  const char* broken[] = {
      R"({"chunkIndex":1,"speakerIndex":0,"startTimeSeconds":0,"endTimeSeconds":1,"embedding256":[],"rho128":[]})",
      R"({"speakerId":"S1","chunkIndex":1.5,"speakerIndex":0,"startTimeSeconds":0,"endTimeSeconds":1,)"
      R"("embedding256":[],"rho128":[]})",
      R"({"speakerId":"S1","chunkIndex":1,"speakerIndex":0,"startTimeSeconds":0,"endTimeSeconds":1,)"
      R"("embedding256":[1,"x"],"rho128":[]})",
  };
  for (const char* text : broken) {
    SCOPED_TRACE(text);
    EXPECT_THROW((void)json::decode<ChunkEmbedding>(text), json::DecodingError);
  }
  // JSON has no number for NaN, so the encoder has to throw.
  ChunkEmbedding e{"S1", 0, 0, 0, 1, {std::numeric_limits<float>::quiet_NaN()}, {}};
  EXPECT_THROW((void)json::encode(e), json::EncodingError);
}

}  // namespace
}  // namespace quindle::diarization
