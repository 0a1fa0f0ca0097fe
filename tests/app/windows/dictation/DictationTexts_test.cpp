// The download's line: the size the hub lists for the model, in the interface language's numbers, and for a
// download that resumes an interrupted one, that it resumes and how much was there already.
#include "app/windows/dictation/DictationTexts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>

#include "tests/support/InterfaceLanguage.h"

namespace quindle::app {
namespace {

[[maybe_unused]] const bool kGerman = testsupport::interfaceLanguage("de");

TEST(DownloadTexts, SizesReadInGigabytesFromOneAndInMegabytesBelow) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {1'617'000'000, "1,6 GB"},
      {1'000'000'000, "1 GB"},
      {999'600'000, "1 GB"},
      {999'400'000, "999 MB"},
      {75'300'000, "75 MB"},
      {3'460'000, "3,5 MB"},
      {12'345'678'901, "12,3 GB"},
      {0, "0 MB"},
      {-5, "0 MB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(DictationTexts::downloadSize(c.bytes), c.text);
  }
}

TEST(DownloadTexts, TheLineSaysTheSizeAndWhetherTheDownloadResumes) {
  struct Case {
    const char* name;
    double progress;
    std::int64_t total;
    std::int64_t present;
    const char* text;
  };
  const Case cases[] = {
      {"size not known yet", 0.42, 0, 0, "42 % · einmaliger Download, danach arbeitet alles offline."},
      {"fresh", 0.42, 1'617'000'000, 0, "42 % · einmaliger Download (1,6 GB), danach arbeitet alles offline."},
      {"resumed", 0.5, 1'617'000'000, 810'000'000,
       "50 % · Der Download wird fortgesetzt: 810 MB von 1,6 GB waren schon da. Danach arbeitet alles offline."},
      {"more there than listed", 0.9, 75'000'000, 80'000'000,
       "90 % · Der Download wird fortgesetzt: 75 MB von 75 MB waren schon da. Danach arbeitet alles offline."},
      {"no progress number", std::nan(""), 75'000'000, 0,
       "0 % · einmaliger Download (75 MB), danach arbeitet alles offline."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DictationTexts::downloadLine(c.progress, c.total, c.present), c.text);
  }
}

}  // namespace
}  // namespace quindle::app
