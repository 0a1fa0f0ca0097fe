/*
 * Checks a sample buffer that can be copied from a given index while it fills, or emptied in one
 * go, and that asking for microphone access answers at once.
 */
#include "app/audio/AudioSink.h"

#include <gtest/gtest.h>

#include "app/audio/Microphone.h"

namespace quindle::app {
namespace {

TEST(AudioSink, CopiesFromAnIndexAndTakesEverything) {
  AudioSink sink;
  sink.append(std::vector<float>{1, 2, 3});
  sink.append(std::vector<float>{4});
  sink.setRms(0.25f);
  EXPECT_EQ(sink.samples(0), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(sink.samples(3), (std::vector<float>{4}));
  EXPECT_TRUE(sink.samples(4).empty());
  EXPECT_TRUE(sink.samples(99).empty());
  EXPECT_EQ(sink.takeAll(), (std::vector<float>{1, 2, 3, 4}));
  EXPECT_EQ(sink.count(), 0u);
  EXPECT_EQ(sink.rms(), 0.25f) << "taking the samples leaves the level";
  sink.append(std::vector<float>{5});
  sink.reset();
  EXPECT_EQ(sink.count(), 0u);
  EXPECT_EQ(sink.rms(), 0.0f);
}

TEST(Microphone, AccessIsGrantedBeforeEnsureAccessReturns) {
  std::optional<bool> answer;
  Microphone::ensureAccess([&](bool granted) { answer = granted; });
  // The optional starts empty, so a callback that came late or not at all fails here just as a
  // refusal would.
  EXPECT_EQ(answer, true);
}

}  // namespace
}  // namespace quindle::app
