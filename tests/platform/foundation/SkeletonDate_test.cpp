/*
 * Formats one fixed instant with several skeletons and compares the whole text. The zone is passed
 * by name, so the machine's own zone plays no part.
 */
#include "platform/foundation/dates/SkeletonDate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using quindle::platform::dates::formatSkeleton;
using namespace std::chrono;

// 2026-12-15 14:05 in Berlin, a Tuesday.
const sys_seconds kInstant = sys_days{year{2026} / December / day{15}} + hours{13} + minutes{5};

TEST(SkeletonDate, TheWindowsSkeletonsInGermanAndEnglish) {
  struct Case {
    const char* skeleton;
    const char* locale;
    std::string want;
  };
  // 13:05 UTC reads as 14:05 here because Berlin is one hour ahead in December.
  const Case cases[] = {
      {"EEEEdMMMMHm", "de", "Dienstag, 15. Dezember um 14:05"},
      {"dMMMMyHm", "de", "15. Dezember 2026 um 14:05"},
      {"EEEEdMMMMHm", "en", "Tuesday, December 15 at 14:05"},
      {"dMMMMyHm", "en", "December 15, 2026 at 14:05"},
      // A twelve-hour skeleton: ICU puts a narrow no-break space before the day period.
      {"dMMMMyhm", "en", "December 15, 2026 at 2:05\u202fPM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.skeleton) + " " + c.locale);
    EXPECT_EQ(formatSkeleton(kInstant, c.skeleton, c.locale, "Europe/Berlin"), c.want);
    // The repeated call must match the first, so keeping a pattern must not change the result.
    EXPECT_EQ(formatSkeleton(kInstant, c.skeleton, c.locale, "Europe/Berlin"), c.want) << "from the kept pattern";
  }
}

}  // namespace
