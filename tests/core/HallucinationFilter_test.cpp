/*
 * Table-driven checks of a filter that finds stock phrases, subtitle credits and sound notes in
 * transcribed text. The first three tests take one rule each, the fourth runs the combined
 * cleaning, which returns the kept text and an optional record of what was taken out, and the last
 * maps noise back to positions in a word list. SCOPED_TRACE names the input of a failing row, and
 * EXPECT_EQ lets the rows after it still run.
 */
#include "core/HallucinationFilter.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace quindle::core {
namespace {

using Cleaned = HallucinationFilter::Cleaned;
// Held as a std::string so that a table row can append to it with +.
const std::string kLabel(HallucinationFilter::kNoteLabel);

TEST(HallucinationFilter, StockPhrases) {
  struct Case {
    std::string text;
    bool stock;
  };
  // The phrase must be the whole text: further words, as in "Vielen Dank, das reicht", prevent a
  // match. Case and the spaces, stars and punctuation around it don't count, but a text made of
  // nothing else is no match either.
  const std::vector<Case> cases = {
      {"Vielen Dank!", true},
      {"  *Tschüss* ", true},
      {"Tschu\u0308ss.", true},  // decomposed ü is the same text
      {"THANK YOU FOR WATCHING…", true},
      {"Bye-bye!", true},
      {"\nDas war's.\t", true},
      {"Untertitelung im Auftrag des ZDF, 2021", true},
      {"untertitel der ard 2019", true},
      {"Vielen Dank, das reicht", false},
      {"Danke", false},
      {"", false},
      {" .,!? ", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(HallucinationFilter::isStockPhrase(c.text), c.stock);
  }
}

TEST(HallucinationFilter, SubtitleCredits) {
  struct Case {
    std::string in;
    std::string out;
  };
  // The space between a credit and the kept text goes too. A text that is only a credit becomes
  // empty here, whereas clean() hands such a text back unchanged.
  const std::vector<Case> cases = {
      {"Untertitelung des ZDF, 2020", ""},
      {"Das ist gut. Untertitel im Auftrag des ZDF für funk, 2017.", "Das ist gut."},
      {"untertitelung DER ard.", ""},
      {"Untertitel der Bayerischen  Rundfunks! Weiter", "Weiter"},
      {"Copyright WDR 2021", ""},
      {"Die Sendung wurde vom NDR live untertitelt. Danke", "Danke"},
      {"Untertitelung aufgrund der Audioqualität nicht möglich", ""},
      {"Untertitel von Maribelke Tornquast", ""},
      {"Eins   zwei", "Eins  zwei"},  // one pass: three spaces become two
      {"Hallo Welt", "Hallo Welt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HallucinationFilter::removeSubtitleCredits(c.in), c.out);
  }
}

TEST(HallucinationFilter, SoundNotes) {
  struct Case {
    std::string in;
    std::string out;
  };
  // Amen goes only when capitalised and standing as the last sentence. A bracketed note must begin
  // with a known sound word, so "(Anmerkung)" stays. The space after "Musik" counts towards the
  // limit: 29 x make 30 characters and are removed, 30 x make 31 and stay.
  const std::vector<Case> cases = {
      {"Hallo. Amen.", "Hallo."},
      {"Amen", ""},
      {"Amen, sagte er", "Amen, sagte er"},
      {"Hallo. amen.", "Hallo. amen."},
      {"Sagte Amen dazu", "Sagte Amen dazu"},
      {"(Musik) Guten Morgen [Applaus]", "Guten Morgen"},
      {"(GELÄCHTER) ja", "ja"},
      {"(Räuspern leise) gut", "gut"},
      {"(Anmerkung) Text", "(Anmerkung) Text"},
      {"Hallo *Husten* Welt", "Hallo Welt"},
      {"*" + std::string(41, 'x') + "* bleibt", "*" + std::string(41, 'x') + "* bleibt"},
      {"[über\nzwei Zeilen]", "[über\nzwei Zeilen]"},
      {"(Musik " + std::string(29, 'x') + ") weg", "weg"},  // 30 characters after the sound word
      {"(Musik " + std::string(30, 'x') + ") bleibt", "(Musik " + std::string(30, 'x') + ") bleibt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HallucinationFilter::removeSoundNotes(c.in), c.out);
  }
}

TEST(HallucinationFilter, Clean) {
  struct Case {
    std::string in;
    Cleaned out;
  };
  // Stock phrases move to the second value only from the end of the text, and only if something
  // else remains; "Tschüss. Bye!" would leave nothing and comes back whole. At most six move: of
  // seven "Bye." the first stays with "Gut.". Notes cut from the middle are recorded by the label,
  // which precedes any moved phrases.
  const std::vector<Case> cases = {
      {"Das ist ein Test. Vielen Dank fürs Zuschauen.", {"Das ist ein Test.", "Vielen Dank fürs Zuschauen."}},
      {"Vielen Dank.", {"Vielen Dank.", std::nullopt}},
      {"Wir sehen uns. Tschüss. Bye-bye!", {"Wir sehen uns.", "Tschüss. Bye-bye!"}},
      {"Er sagte vielen Dank", {"Er sagte vielen Dank", std::nullopt}},
      {"*Musik*", {"*Musik*", std::nullopt}},
      {"  Untertitelung des ZDF, 2020  ", {"  Untertitelung des ZDF, 2020  ", std::nullopt}},
      {"Hallo *Husten* Welt", {"Hallo Welt", kLabel}},
      {"Hallo [Musik] Welt. Tschüss.", {"Hallo Welt.", kLabel + " Tschüss."}},
      {"Ja, danke, vielen Dank.", {"Ja, danke", "vielen Dank."}},
      {"Gut. Bye. Bye. Bye. Bye. Bye. Bye. Bye.", {"Gut. Bye.", "Bye. Bye. Bye. Bye. Bye. Bye."}},
      {"Tschüss. Bye!", {"Tschüss. Bye!", std::nullopt}},
      {"Der Preis steigt. Thank you very much!", {"Der Preis steigt.", "Thank you very much!"}},
      {"Eins  zwei.", {"Eins zwei.", kLabel}},                           // collapsing two spaces alone sets the label
      {"Bis morgen. Tschu\u0308ss.", {"Bis morgen.", "Tsch\u00FCss."}},  // decomposed ü still matches
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(HallucinationFilter::clean(c.in), c.out);
  }
}

TEST(HallucinationFilter, NoiseWordIndices) {
  struct Case {
    std::vector<std::string> words;
    std::set<int> noise;
  };
  // Indices count from zero, and a note or credit spread over several words marks each of them:
  // "*laut", "und", "lange*" gives 2, 3 and 4.
  const std::vector<Case> cases = {
      {{"Hallo", "[Musik]", "Welt"}, {1}},
      {{"Untertitel", "im", "Auftrag", "des", "ZDF"}, {0, 1, 2, 3, 4}},
      {{"Gut.", "Untertitel", "der", "ARD"}, {1, 2, 3}},
      {{"Er", "lacht", "*laut", "und", "lange*", "weiter"}, {2, 3, 4}},
      {{"\U0001F600", "😀", "(Husten)", "ja"}, {2}},  // characters outside the BMP take two code units
      {{"Hallo", "Welt"}, {}},
      {{}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    EXPECT_EQ(HallucinationFilter::noiseWordIndices(c.words), c.noise);
  }
}

}  // namespace
}  // namespace quindle::core
