#include "models/Repo.h"

#include <gtest/gtest.h>

namespace quindle::models {
namespace {

TEST(Repo, TheDiarizerRow) {
  const Repo& r = Repo::diarizer;
  EXPECT_EQ(r.name(), "speaker-diarization-community-1");
  EXPECT_EQ(r.rawValue(), "pyannote/speaker-diarization-community-1");
  EXPECT_EQ(r.remotePath(), r.rawValue());
  EXPECT_FALSE(r.subPath());
  EXPECT_EQ(r.folderName(), "speaker-diarization");
  EXPECT_EQ(r.revision(), "3533c8cf8e369892e6b79ff1bf80f7b0286a54ee");
  EXPECT_EQ(Repo::fromRawValue("pyannote/speaker-diarization-community-1"), Repo::diarizer);
  EXPECT_FALSE(Repo::fromRawValue("speaker-diarization-community-1"));
  EXPECT_FALSE(Repo::fromRawValue("Pyannote/speaker-diarization-community-1"));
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
