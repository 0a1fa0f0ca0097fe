/*
 * Builds the colour themes from a constant table and holds the one in use. The rows become a
 * vector once, when all() first runs; find() searches that vector, and the current palette starts
 * as a copy of its first entry. From then on the current palette is a separate value behind a
 * mutex, which current() copies out and setCurrent() overwrites, so neither changes the list.
 */
#include "app/theme/Palette.h"

#include <mutex>

#include "core/L10n.h"

namespace quindle::app {
namespace {

// Both word lists use one order of roles, and makePalette() pairs them by index. A colour in the
// wrong place still compiles and shows up only as a wrong role on screen.
struct Row {
  const char* id;
  const char* name;
  double glow;
  std::optional<Appearance> held;
  std::uint32_t lightWords[7];  // accent, second, paper, card, ink, muted, line
  std::uint32_t darkWords[7];
};

// A palette held in one appearance keeps words for the other all the same: a picture or a test may still
// draw it there.
constexpr Row kRows[] = {
    {"glasviolett",
     "Glas Violett",
     0.6,
     std::nullopt,
     {0x6A3F7A, 0xB0789A, 0xF8F3FA, 0xFFFFFF, 0x2A1D33, 0x7A6B86, 0xE9DFEF},
     {0x9D6FB0, 0xCC9AB8, 0x141018, 0x201A26, 0xF4EEF7, 0xA898B4, 0x382E42}},
    {"glashell",
     "Glas hell",
     0.0,
     Appearance::light,
     {0x4A5260, 0x7C8592, 0xF7F8FA, 0xFFFFFF, 0x1C1F24, 0x6B717B, 0xE1E4E8},
     {0x4A5260, 0x7C8592, 0xF7F8FA, 0xFFFFFF, 0x1C1F24, 0x6B717B, 0xE1E4E8}},
    {"pflaume",
     "Pflaume",
     1.0,
     std::nullopt,
     {0x4E305C, 0xA07A52, 0xFAF7F3, 0xFFFFFF, 0x241A2B, 0x76687E, 0xE7DFD6},
     {0x7F4B7C, 0xC49A6C, 0x16101C, 0x221A29, 0xF3EDF5, 0xA898AF, 0x3A2F42}},
    {"glas",
     "Glas dunkel",
     0.0,
     Appearance::dark,
     {0x4A5260, 0x7C8592, 0xF5F6F8, 0xFFFFFF, 0x1C1F24, 0x6B717B, 0xE1E4E8},
     {0x8A93A3, 0xA3ABB7, 0x141518, 0x1F2125, 0xF1F2F4, 0x9CA2AC, 0x33363C}},
    {"graphit",
     "Graphit",
     0.4,
     std::nullopt,
     {0x1D1D1F, 0x6E6E73, 0xF5F5F7, 0xFFFFFF, 0x1D1D1F, 0x6E6E73, 0xE0E0E3},
     {0xC8C8CC, 0x98989D, 0x111112, 0x1C1C1E, 0xF5F5F7, 0x98989D, 0x333336}},
    {"petrol",
     "Petrol",
     1.0,
     std::nullopt,
     {0x0E5B5B, 0xB8862E, 0xF4F8F7, 0xFFFFFF, 0x0A2A2A, 0x5D7472, 0xD9E5E2},
     {0x3E9A98, 0xE0B25C, 0x0E1615, 0x172321, 0xEAF4F2, 0x92AAA7, 0x2A3B39}},
    {"ozean",
     "Ozean",
     1.0,
     std::nullopt,
     {0x1F4E8C, 0x3A9BB5, 0xF4F7FB, 0xFFFFFF, 0x14213A, 0x5F6D85, 0xDCE3EE},
     {0x5B8FD6, 0x6CC3DA, 0x0D1320, 0x161F30, 0xEDF2FA, 0x95A3BB, 0x283349}},
    {"mitternacht",
     "Mitternacht",
     1.0,
     std::nullopt,
     {0x24305E, 0xC9A24A, 0xF5F5FA, 0xFFFFFF, 0x161B33, 0x646A86, 0xDFE1EC},
     {0x7B88C9, 0xE6C36E, 0x0B0E1A, 0x151A2B, 0xEEF0FA, 0x9AA0BC, 0x262C44}},
    {"wald",
     "Wald",
     1.0,
     std::nullopt,
     {0x2F5B3A, 0x8A6A3B, 0xF6F8F3, 0xFFFFFF, 0x1D2A1F, 0x66766A, 0xDEE5DA},
     {0x6FA77C, 0xC29B62, 0x10150F, 0x1A2119, 0xEEF3EC, 0x9BAA9E, 0x2C3829}},
    {"salbei",
     "Salbei",
     1.0,
     std::nullopt,
     {0x5E7A68, 0xB49A72, 0xF7F8F4, 0xFFFFFF, 0x26302A, 0x707C74, 0xE2E7DF},
     {0x93B29D, 0xD4BC94, 0x121512, 0x1C201C, 0xF0F3EF, 0xA2ADA5, 0x30372F}},
    {"terrakotta",
     "Terrakotta",
     1.0,
     std::nullopt,
     {0xA4482C, 0x5E7A68, 0xFBF6F2, 0xFFFFFF, 0x2E1A12, 0x84695E, 0xEDDFD6},
     {0xD9805E, 0x93B29D, 0x1A110D, 0x261A15, 0xF8EEE9, 0xB79E93, 0x3F2C24}},
    {"sand",
     "Sand",
     1.0,
     std::nullopt,
     {0x8A6A3B, 0x4E6A7A, 0xFAF6EE, 0xFFFFFF, 0x2B2316, 0x7E7362, 0xEBE2D2},
     {0xC9A472, 0x86A6B6, 0x17130C, 0x221D14, 0xF6F0E4, 0xB2A794, 0x3A3223}},
    {"rose",
     "Rosé",
     1.0,
     std::nullopt,
     {0x9C4D6A, 0xB08A5C, 0xFCF6F7, 0xFFFFFF, 0x2E1A22, 0x86697A, 0xEFDFE4},
     {0xD98AA6, 0xD6B282, 0x1A1014, 0x26191F, 0xF8EEF1, 0xB89DAB, 0x3F2C34}},
    {"kirsche",
     "Kirsche",
     1.0,
     std::nullopt,
     {0x7A1F35, 0xB8862E, 0xFBF5F5, 0xFFFFFF, 0x2A1218, 0x83626A, 0xEEDCDF},
     {0xC9586F, 0xE0B25C, 0x180C0F, 0x24161A, 0xF8ECEE, 0xB6969E, 0x3E272C}},
};

// The braces fill Palette's members in the order they are declared, so the seven pairs must stay
// in step with the header and the word lists. The name goes through core::T here, once per row,
// and the list keeps that result.
Palette makePalette(const Row& row) {
  auto pair = [&row](int role) { return ColorPair{row.lightWords[role], row.darkWords[role]}; };
  return Palette{
      row.id,  core::T(core::LS(row.name)), pair(0), pair(1), pair(2), pair(3), pair(4), pair(5), pair(6), row.glow,
      row.held};
}

std::mutex& currentMutex() {
  static std::mutex m;
  return m;
}

// Gives a bare reference, so a caller must hold currentMutex() for as long as it uses it.
Palette& currentPalette() {
  static Palette palette = Palette::all().front();
  return palette;
}

}  // namespace

const std::vector<Palette>& Palette::all() {
  static const std::vector<Palette> palettes = [] {
    std::vector<Palette> out;
    for (const Row& row : kRows) out.push_back(makePalette(row));
    return out;
  }();
  return palettes;
}

// Ids are compared exactly, case included, so "Glas" or an empty id gives the first palette. The
// reference points into the static list, which does not change once built.
const Palette& Palette::find(std::string_view id) {
  for (const Palette& p : all()) {
    if (p.id == id) return p;
  }
  return all().front();
}

// The copy is made under the lock and belongs to the caller, so a later setCurrent() cannot change
// its colours halfway through a paint.
Palette Palette::current() {
  std::lock_guard lock(currentMutex());
  return currentPalette();
}

void Palette::setCurrent(const Palette& palette) {
  std::lock_guard lock(currentMutex());
  currentPalette() = palette;
}

}  // namespace quindle::app
