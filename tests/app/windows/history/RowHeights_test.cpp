// The heights the history list takes for rows it has not made: for a folded row they must be the made
// row's own (else the view jumps as rows come into it), for an expanded long one close to it.
#include "app/windows/history/RowHeights.h"

#include <gtest/gtest.h>

#include <string>

#include "app/windows/history/HistoryRow.h"
#include "tests/app/field/GermanInterface.h"
#include "tests/app/field/QtFieldEvents.h"

namespace quindle::app {
namespace {

[[maybe_unused]] const bool kGerman = testing_field::kGermanInterface;
using Entry = History::Entry;
using Kind = History::Kind;

struct Case {
  const char* name;
  std::string text;
  Kind kind = Kind::dictation;
  bool status = false;
  HistoryRowState state{};
};

TEST(RowHeights, AFoldedRowsGuessIsItsMeasure) {
  testing_field::qtApp();
  std::string sentences;
  for (int w = 0; w < 60; ++w) sentences += "ein längerer Satz mit Wörtern " + std::to_string(w) + " ";
  HistoryRowState expanded;
  expanded.expanded = true;
  HistoryRowState converting;
  converting.converting = true;
  const Case cases[] = {
      {"empty", ""},
      {"kept recording", "", Kind::discarded, true},
      {"kept recording converting", "", Kind::discarded, true, converting},
      {"short", "kurz"},
      {"short with status", "kurz", Kind::dictation, true},
      {"a line and a half", std::string(90, 'x') + " " + std::string(40, 'y')},
      {"one long word", std::string(400, 'w')},
      {"two short lines", "zwei\nZeilen"},
      {"a line break only", "\n"},
      {"long", sentences},
      {"a megabyte", std::string(1 << 20, 'm')},
      {"control characters", "Steuer\x01zeichen \xff\xfe kaputt\r\nund weiter"},
      {"three short lines expanded", "eins\nzwei\ndrei", Kind::dictation, false, expanded},
      {"one short line expanded", "kurz", Kind::dictation, true, expanded},
  };
  for (const int width : {300, 526, 750}) {
    RowHeights heights;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + " at " + std::to_string(width));
      Entry e = Entry::make(c.text, c.kind);
      if (c.status) e.status = "eingefügt";
      const HistoryRow row(e, c.state, HistoryRowActions{});
      EXPECT_EQ(heights(e, c.state, width), row.heightAt(width));
    }
  }
}

TEST(RowHeights, AnExpandedLongRowsGuessIsCloseAndAMeasureIsKept) {
  testing_field::qtApp();
  std::string text;
  for (int p = 0; p < 3; ++p) {
    for (int w = 0; w < 40; ++w) text += "ein längerer Satz mit Wörtern " + std::to_string(w) + " ";
    text += "\n";
  }
  HistoryRowState expanded;
  expanded.expanded = true;
  const Entry e = Entry::make(text, Kind::dictation);
  const HistoryRow row(e, expanded, HistoryRowActions{});
  RowHeights heights;
  for (const int width : {300, 750}) {
    SCOPED_TRACE(width);
    const int made = row.heightAt(width);
    const int guess = heights(e, expanded, width);
    // A tenth off moves the scroll bar's capsule by about a pixel per row; the list corrects it as the row shows.
    EXPECT_NEAR(guess, made, made / 10);
    heights.remember(e, expanded, width, made);
    EXPECT_EQ(heights(e, expanded, width), made);
    // Folded again, the entry is guessed afresh.
    EXPECT_EQ(heights(e, HistoryRowState{}, width),
              HistoryRow(e, HistoryRowState{}, HistoryRowActions{}).heightAt(width));
  }
}

}  // namespace
}  // namespace quindle::app
