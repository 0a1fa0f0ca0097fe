#include "models/Download/ProgressReporter.h"

#include <gtest/gtest.h>

#include <vector>

namespace quindle::models {
namespace {

struct Recorder {
  std::vector<DownloadProgress> reports;
  ProgressHandler handler() {
    return [this](const DownloadProgress& p) { reports.push_back(p); };
  }
};

TEST(ProgressReporter, SingleSequenceFractions) {
  Recorder r;
  ProgressReporter reporter{r.handler(), 0.5};
  struct Case {
    const char* name;
    int64_t base, total;
    int files;
    int64_t written;
    std::optional<double> fraction;
  } cases[] = {
      {"unknown total reports nothing", 0, 0, 3, 10, std::nullopt},
      {"no files: the weight", 0, 100, 0, 10, 0.5},
      {"capped at 1", 900, 1000, 2, 200, 0.5},
      {"base plus written", 400, 1000, 2, 100, 0.25},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r.reports.clear();
    reporter.liveBytesCallback(c.base, c.total, 1, c.files)(c.written, 999999);
    if (!c.fraction) {
      EXPECT_TRUE(r.reports.empty());
      continue;
    }
    ASSERT_EQ(r.reports.size(), 1u);
    EXPECT_DOUBLE_EQ(r.reports[0].fractionCompleted, *c.fraction);
    EXPECT_EQ(r.reports[0].phase, DownloadPhase::downloading(1, c.files));
  }
  EXPECT_FALSE(ProgressReporter{}.liveBytesCallback(0, 100, 0, 1)) << "no handler, no callback";
}

TEST(ConcurrentProgress, NeverGoesDownWhenAFileRestarts) {
  Recorder r;
  ConcurrentProgress progress(ProgressReporter{r.handler(), 1.0}, 1000, 3);
  auto file2 = progress.liveBytesCallback(2);
  file2(500, 1000);
  file2(10, 1000);  // retried from zero
  EXPECT_DOUBLE_EQ(r.reports.back().fractionCompleted, 0.5);
  file2(600, 1000);
  EXPECT_DOUBLE_EQ(r.reports.back().fractionCompleted, 0.6);
  EXPECT_EQ(progress.fileCompleted(2, 700), 1);
  EXPECT_DOUBLE_EQ(r.reports.back().fractionCompleted, 0.7);
  EXPECT_EQ(r.reports.back().phase, DownloadPhase::downloading(1, 3));
  EXPECT_EQ(progress.fileCompleted(0, -1), 2) << "a negative size counts as 0";
  EXPECT_DOUBLE_EQ(r.reports.back().fractionCompleted, 0.7);
}

TEST(ConcurrentProgress, UnknownTotalCountsFilesOnly) {
  Recorder r;
  ConcurrentProgress progress(ProgressReporter{r.handler(), 1.0}, 0, 4);
  progress.liveBytesCallback(0)(100, 100);
  EXPECT_TRUE(r.reports.empty());
  progress.fileCompleted(0, 100);
  ASSERT_EQ(r.reports.size(), 1u);
  EXPECT_DOUBLE_EQ(r.reports[0].fractionCompleted, 0.25);

  Recorder none;
  ConcurrentProgress empty(ProgressReporter{none.handler(), 0.5}, 0, 0);
  empty.fileCompleted(0, 0);
  EXPECT_DOUBLE_EQ(none.reports.back().fractionCompleted, 0.5);
}

}  // namespace
}  // namespace quindle::models
