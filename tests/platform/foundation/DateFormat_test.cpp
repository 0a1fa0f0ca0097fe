/*
 * Formats fixed UTC moments and compares the text with what each locale writes. A table covers
 * date and time styles, languages and time zones, and a second test gives names that do not exist
 * and asks only for some text.
 */
#include "platform/foundation/dates/DateFormat.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

namespace {

using quindle::platform::dates::format;
using quindle::platform::dates::Style;
using namespace std::chrono;

// Builds a moment in UTC; the zone passed to format() then decides which local day and hour it
// falls on.
sys_seconds at(int y, unsigned m, unsigned d, int h, int min) {
  return sys_days{year{y} / month{m} / day{d}} + hours{h} + minutes{min};
}

TEST(DateFormat, WritesTheLocalesOwnLongDateAndShortTime) {
  struct Case {
    const char* name;
    sys_seconds when;
    Style date, time;
    const char* locale;
    const char* zone;
    std::string want;
  };
  // In the zone case, 23:30 UTC on 1 March is 00:30 on 2 March in Berlin, one hour ahead in
  // winter. With both styles none the result is empty.
  const Case cases[] = {
      {"German long date", at(2024, 3, 1, 13, 5), Style::longStyle, Style::none, "de", "UTC", "1. März 2024"},
      {"German date and time", at(2024, 3, 1, 13, 5), Style::longStyle, Style::shortStyle, "de", "UTC",
       "1. März 2024 um 13:05"},
      {"English long date", at(2024, 3, 1, 13, 5), Style::longStyle, Style::none, "en", "UTC", "March 1, 2024"},
      // ICU puts a narrow no-break space before the day period.
      {"English date and time", at(2024, 3, 1, 13, 5), Style::longStyle, Style::shortStyle, "en", "UTC",
       "March 1, 2024 at 1:05\u202FPM"},
      {"the zone moves the day", at(2024, 3, 1, 23, 30), Style::longStyle, Style::none, "de", "Europe/Berlin",
       "2. März 2024"},
      {"a region tag", at(2024, 3, 1, 13, 5), Style::longStyle, Style::none, "pt-BR", "UTC", "1 de março de 2024"},
      {"no styles", at(2024, 3, 1, 13, 5), Style::none, Style::none, "de", "UTC", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(format(c.when, c.date, c.time, c.locale, c.zone), c.want);
  }
}

// The fallback's wording is left open; it just must not be empty.
TEST(DateFormat, AnUnknownLocaleOrZoneStillGivesADate) {
  EXPECT_FALSE(format(at(2024, 3, 1, 13, 5), Style::longStyle, Style::none, "not a tag!", "UTC").empty());
  EXPECT_FALSE(format(at(2024, 3, 1, 13, 5), Style::longStyle, Style::shortStyle, "de", "Mars/Olympus").empty());
}

}  // namespace
