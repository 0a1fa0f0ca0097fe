/*
 * Checks the short texts of the field against literal German results: seconds rounded for display,
 * the clock and the countdown built from whole seconds, a prefix stripped from names, and the
 * short title picked from icon, title and band.
 */
#include "app/field/data/FieldTexts.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "tests/app/field/GermanInterface.h"

namespace quindle::app {
namespace {

using namespace std::chrono_literals;

// Rounding goes towards positive infinity, so 0.2 s left still shows 1, and -1.5 becomes -1, not
// -2.
TEST(FieldTexts, RemainingSecondsRoundUp) {
  EXPECT_EQ(remainingSeconds(59.01s), 60);
  EXPECT_EQ(remainingSeconds(60.0s), 60);
  EXPECT_EQ(remainingSeconds(0.2s), 1);
  EXPECT_EQ(remainingSeconds(0s), 0);
  EXPECT_EQ(remainingSeconds(-1.5s), -1);
}

TEST(FieldTexts, ClockAndCountdownNumbers) {
  struct Clock {
    int seconds;
    const char* want;
  };
  // The form changes at 60: 59 stays "59 s", 60 becomes "1:00". Seconds are padded to two digits,
  // as in "1:05", and negative values keep the seconds form.
  for (const Clock& c : {Clock{59, "59 s"}, Clock{60, "1:00"}, Clock{0, "0 s"}, Clock{-2, "-2 s"}, Clock{65, "1:05"},
                         Clock{720, "12:00"}}) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(fieldClock(c.seconds), c.want);
  }
  struct Number {
    int remaining;
    const char* number;
    const char* unit;
    bool minutes;
  };
  // Number and unit come back separately, with the same switch at 60. Minutes are not split into
  // hours: 3605 is 60 * 60 + 5 and reads "60:05".
  for (const Number& n :
       {Number{60, "1:00", "Min.", true}, Number{59, "59", "Sek.", false}, Number{75, "1:15", "Min.", true},
        Number{1, "1", "Sek.", false}, Number{3605, "60:05", "Min.", true}}) {
    SCOPED_TRACE(n.remaining);
    const auto c = countdownNumber(n.remaining);
    EXPECT_EQ(c.number, n.number);
    EXPECT_EQ(c.unitKey, n.unit);
    EXPECT_EQ(c.minutes, n.minutes);
  }
}

// The prefix includes the space after the dot, so "Claude ·Projekt" stays as it is. It is also
// removed in the middle of a text, and repeatedly.
TEST(FieldTexts, WithoutClaudeRemovesEveryPrefix) {
  EXPECT_EQ(withoutClaude("Claude · Projekt"), "Projekt");
  EXPECT_EQ(withoutClaude("Claude · Claude · x"), "x");
  EXPECT_EQ(withoutClaude("a Claude · b"), "a b");
  EXPECT_EQ(withoutClaude("Claude ·Projekt"), "Claude ·Projekt");
  EXPECT_EQ(withoutClaude(""), "");
}

TEST(FieldTexts, ShortTitleTable) {
  FieldBand numbered = FieldBand::demo();
  numbered.currentNumber = [] { return std::optional<int>(2); };
  FieldBand unnumbered = FieldBand::demo();
  // The callback is set but yields no number, which must read the same as having no band: plain
  // "Aufnahme".
  unnumbered.currentNumber = [] { return std::optional<int>(); };
  FieldBand away = FieldBand::demo();
  away.awayFrom = [] { return std::optional<std::string>("Terminal"); };
  FieldBand notAway = FieldBand::demo();
  notAway.awayFrom = [] { return std::optional<std::string>(); };
  struct Case {
    const char* icon;
    const char* title;
    const FieldBand* band;
    const char* want;
  };
  // Being away outranks the icon, so a checkmark gives "Du bist woanders" instead of "Eingefügt".
  // The waveform icon alone does not decide: its title separates "Fertig" from "Umwandeln". The
  // table holds plain pointers to the bands above, which must outlive it.
  const Case cases[] = {
      {"checkmark", "x", &away, "Du bist woanders"},
      {"media-record", "Aufnahme läuft", &numbered, "Aufnahme 2"},
      {"fn", "Aufnahme läuft", &unnumbered, "Aufnahme"},
      {"fn", "Aufnahme läuft", nullptr, "Aufnahme"},
      {"media-record", "x", &notAway, "Aufnahme"},
      {"waveform", "Text ist fertig · gleich", nullptr, "Fertig"},
      {"waveform", "Wird umgewandelt …", nullptr, "Umwandeln"},
      {"return", "x", nullptr, "Eingefügt"},
      {"checkmark", "x", nullptr, "Eingefügt"},
      {"emblem-ok", "x", nullptr, "Eingefügt"},
      {"edit-paste", "x", nullptr, "Kopiert"},
      {"hourglass", "x", nullptr, "Vorbereiten"},
      {"dialog-warning", "x", nullptr, "Achtung"},
      {"audio-input-microphone", "x", nullptr, "Bereit"},
      {"media-playback-pause-circle", "x", nullptr, "Nur kopieren"},
      {"window-close", "x", nullptr, "Verworfen"},
      {"edit-undo", "x", nullptr, "Zum Ziel"},
      // Only whole icon names count; others fall to the title's first two words.
      {"doc.on.clipboard.x", "In der Zwischenablage gelandet", nullptr, "In der"},
      {"star", "  Drei   Wörter  hier ", nullptr, "Drei Wörter"},
      {"star", "Eins", nullptr, "Eins"},
      {"star", "", nullptr, ""},
      {"star", "   ", nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.icon) + " / " + c.title);
    EXPECT_EQ(fieldShortTitle(c.icon, c.title, c.band), c.want);
  }
}

}  // namespace
}  // namespace quindle::app
