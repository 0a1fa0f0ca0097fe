/*
 * Pins fixed texts and defaults: the names and language support of the variants, the wording shown
 * for load states, and the compute units each model stage gets when none are given. The variant
 * tables follow declaration order, so moving an enumerator fails the test as surely as renaming
 * it.
 */
#include "engine/Core/Models/ModelVariant.h"

#include <gtest/gtest.h>

#include "engine/Core/Facade/ModelState.h"
#include "engine/Core/Models/ModelComputeOptions.h"

namespace quindle::engine {
namespace {

TEST(ModelVariant, DescriptionsAndLanguagesInDeclarationOrder) {
  const char* names[] = {"tiny",   "tiny.en",   "base",  "base.en",  "small",   "small.en",
                         "medium", "medium.en", "large", "large-v2", "large-v3"};
  // Read by the same index as the names: the ".en" entries are the false ones, so index 1,
  // tiny.en, is false, and the last three, the large models, are true.
  const bool multilingual[] = {true, false, true, false, true, false, true, false, true, true, true};
  // The loop below uses the literal 11 for three lists, so the size is asserted first. A variant
  // added to the list stops the test here until both tables have a row for it.
  ASSERT_EQ(ModelVariants::allCases.size(), 11u);
  EXPECT_EQ(ModelVariants::allCases.front(), ModelVariant::tiny);
  EXPECT_EQ(ModelVariants::allCases.back(), ModelVariant::largev3);
  for (std::size_t i = 0; i < 11; ++i) {
    SCOPED_TRACE(names[i]);
    EXPECT_EQ(description(ModelVariants::allCases[i]), names[i]);
    EXPECT_EQ(isMultilingual(ModelVariants::allCases[i]), multilingual[i]);
  }
}

TEST(ModelState, WarmUpStatesSpeakOfSpecialisation) {
  EXPECT_EQ(description(ModelState::prewarming), "Specializing");
  EXPECT_EQ(description(ModelState::prewarmed), "Specialized");
  EXPECT_EQ(description(ModelState::downloaded), "Downloading");
  // Two different states share one text, so code must compare the states themselves, not their
  // descriptions.
  EXPECT_EQ(description(ModelState::downloaded), description(ModelState::downloading));
  EXPECT_NE(ModelState::downloaded, ModelState::downloading);
  EXPECT_EQ(description(ModelState::unloading), "Unloading");
  EXPECT_EQ(description(ModelState::loaded), "Loaded");
}

TEST(ModelComputeOptions, Defaults) {
  ModelComputeOptions d;
  EXPECT_EQ(d.melCompute, MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(d.audioEncoderCompute, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(d.textDecoderCompute, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(d.prefillCompute, MLComputeUnits::cpuOnly);
  ModelComputeOptions given(MLComputeUnits::cpuOnly, MLComputeUnits::cpuAndGPU);
  EXPECT_EQ(given.melCompute, MLComputeUnits::cpuOnly);
  EXPECT_EQ(given.audioEncoderCompute, MLComputeUnits::cpuAndGPU);
  // nullopt asks for the default, so the encoder ends up with the same units as in d.
  ModelComputeOptions absent(MLComputeUnits::all, std::nullopt);
  EXPECT_EQ(absent.audioEncoderCompute, MLComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(description(MLComputeUnits::cpuAndNeuralEngine), "cpuAndNeuralEngine");
  EXPECT_EQ(description(MLComputeUnits::all), "all");
  // 42 matches no enumerator; the description must still return a text for it.
  EXPECT_EQ(description(static_cast<MLComputeUnits>(42)), "unknown");
}

}  // namespace
}  // namespace quindle::engine
