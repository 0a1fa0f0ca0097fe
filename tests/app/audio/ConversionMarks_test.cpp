// The marks of conversions under way beside the kept recordings: what a start finds of them.
#include "app/audio/ConversionMarks.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "tests/support/TempFolder.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;

TEST(ConversionMarks, AStartFindsTheMarkedRecordingsThatAreThereAndForgetsTheRest) {
  testing::TempFolder folder{"conversion_marks"};
  const fs::path& dir = folder.path();
  for (const char* recording : {"aufnahme_1.caf", "aufnahme_2.caf", "aufnahme_3.caf"}) {
    std::ofstream(dir / recording) << "audio";
  }
  ConversionMarks::begin(dir, "aufnahme_1.caf");  // cut
  ConversionMarks::begin(dir, "aufnahme_2.caf");  // ended
  ConversionMarks::end(dir, "aufnahme_2.caf");
  ConversionMarks::begin(dir, "aufnahme_gone.caf");  // its recording deleted since
  ConversionMarks::end(dir, "aufnahme_3.caf");       // never marked: nothing happens

  EXPECT_EQ(ConversionMarks::marked(dir), std::set<std::string>{"aufnahme_1.caf"});
  EXPECT_FALSE(fs::exists(dir / "aufnahme_gone.caf.converting")) << "a mark of nothing is removed";
  for (const char* recording : {"aufnahme_1.caf", "aufnahme_2.caf", "aufnahme_3.caf"}) {
    EXPECT_TRUE(fs::exists(dir / recording)) << recording << ": the recordings stay";
  }
  EXPECT_TRUE(ConversionMarks::marked(dir / "missing").empty());
}

}  // namespace
}  // namespace quindle::app
