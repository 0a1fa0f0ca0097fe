#include "models/Repo.h"

#include <gtest/gtest.h>

namespace quindle::models {
namespace {

TEST(Repo, TheDiarizerRow) {
  const Repo& r = Repo::diarizer;
  EXPECT_EQ(r.name(), "speaker-diarization-coreml");
  EXPECT_EQ(r.rawValue(), "Pemberlyn/speaker-diarization-coreml");
  EXPECT_EQ(r.remotePath(), r.rawValue());
  EXPECT_FALSE(r.subPath());
  EXPECT_EQ(r.folderName(), "speaker-diarization");
  EXPECT_EQ(r.revision(), "3b7e91c04d5a2f68e0c1b9a47d3e6f2058ac19d7");
  EXPECT_EQ(Repo::fromRawValue("Pemberlyn/speaker-diarization-coreml"), Repo::diarizer);
  EXPECT_FALSE(Repo::fromRawValue("speaker-diarization-coreml"));
  EXPECT_FALSE(Repo::fromRawValue("pemberlyn/speaker-diarization-coreml"));
  EXPECT_EQ(Repo::allCases().front(), Repo::diarizer);
}

TEST(Repo, RequiredNamesDependOnTheVariant) {
  const std::set<std::string> offline{"Segmentation.mlmodelc", "FBank.mlmodelc", "Embedding.mlmodelc",
                                      "PldaRho.mlmodelc", "plda-parameters.json"};
  const std::set<std::string> streaming{"stream_segmentation.mlmodelc", "stream_embedding.mlmodelc"};
  EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::diarizer, "offline"), offline);
  for (const auto& v :
       {std::optional<std::string>("Offline"), std::optional<std::string>(""), std::optional<std::string>()}) {
    EXPECT_EQ(ModelNames::getRequiredModelNames(Repo::diarizer, v), streaming);
  }
}

}  // namespace
}  // namespace quindle::models
