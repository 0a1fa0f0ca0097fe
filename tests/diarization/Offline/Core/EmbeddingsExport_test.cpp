/*
 * Drives exportEmbeddings with small hand-built records and checks what it leaves on disk, in the
 * log and in its exceptions. The tests work in their own temporary folder and take their records
 * from embedding(), so a record differs from the others only in chunk and speaker unless a test
 * changes it. Labels are matched to records by position in the two lists.
 */
#include "diarization/Offline/Core/EmbeddingsExport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/json/Json.h"
#include "tests/support/hub/LogCapture.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::diarization {
namespace {

using Level = models::AppLogger::Level;

TimedEmbedding embedding(std::int64_t chunk, std::int64_t speaker) {
  TimedEmbedding e;
  e.chunkIndex = chunk;
  e.speakerIndex = speaker;
  e.startFrame = 3;
  e.endFrame = 7;
  // Left out of the expected JSON below, so adding it to the payload breaks the exact text
  // comparison.
  e.frameWeights = {1, 1};  // never exported
  e.startTime = 1.5;
  e.endTime = 2.25;
  e.embedding256 = {0.1f, -2};
  e.rho128 = {0.5};
  return e;
}

TEST(EmbeddingsExport, WritesTheMembersInOrderWithTheirClusters) {
  testing::TempDir dir;
  const auto path = (dir / "embeddings.json").string();
  testing::LogCapture log;
  // Two records but one label: the first gets cluster 4, and the second, with no label at its
  // index, is written with cluster -1.
  exportEmbeddings({embedding(0, 1), embedding(2, 0)}, {4}, path);
  EXPECT_EQ(testing::readFile(path),
            R"([{"chunkIndex":0,"speakerIndex":1,"startFrame":3,"endFrame":7,"startTime":1.5,"endTime":2.25,)"
            R"("embedding256":[0.1,-2.0],"rho128":[0.5],"cluster":4},)"
            R"({"chunkIndex":2,"speakerIndex":0,"startFrame":3,"endFrame":7,"startTime":1.5,"endTime":2.25,)"
            R"("embedding256":[0.1,-2.0],"rho128":[0.5],"cluster":-1}])");
  EXPECT_EQ(log.messages(Level::info, "OfflineDiarizer"), std::vector<std::string>{"Exported 2 embeddings to " + path});

  // It decodes back from the same members.
  const auto back = platform::json::decode<std::vector<ExportPayload>>(testing::readFile(path));
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(back[0].cluster, 4);
  EXPECT_EQ(back[1].chunkIndex, 2);
  EXPECT_EQ(back[1].embedding256, (std::vector<float>{0.1f, -2}));
}

TEST(EmbeddingsExport, ExtraLabelsAreIgnoredAndAnEmptyListIsAnEmptyArray) {
  testing::TempDir dir;
  const auto path = dir / "e.json";
  exportEmbeddings({embedding(0, 0)}, {1, 1, 0, 4}, path.string());
  // The closing brace in the search text pins cluster as the last member and stops a value such as
  // 12 from matching.
  EXPECT_NE(testing::readFile(path).find(R"("cluster":1})"), std::string::npos);
  exportEmbeddings({}, {}, path.string());  // replaces the earlier file
  EXPECT_EQ(testing::readFile(path), "[]");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);  // no temporary left
}

TEST(EmbeddingsExport, FailuresLeaveTheOldFileAndLogNothing) {
  testing::TempDir dir;
  const auto path = dir / "e.json";
  testing::writeFile(path, "old");
  testing::LogCapture log;
  auto bad = embedding(0, 0);
  // NaN has no JSON form. It sits in the second record, hence index 1 in the reported path.
  bad.rho128 = {std::nan("")};
  try {
    exportEmbeddings({embedding(0, 0), bad}, {}, path.string());
    ADD_FAILURE() << "NaN was written";
  } catch (const platform::json::EncodingError& e) {
    EXPECT_EQ(e.path(), "[1].rho128[0]");
  }
  EXPECT_EQ(testing::readFile(path), "old");
  // The parent folder does not exist, and the export must throw instead of creating it.
  EXPECT_THROW(exportEmbeddings({embedding(0, 0)}, {}, (dir / "missing" / "e.json").string()),
               platform::files::FileError);
  EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  EXPECT_TRUE(log.messages(Level::info).empty());
}

}  // namespace
}  // namespace quindle::diarization
