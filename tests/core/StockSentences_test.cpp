#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "core/FileTranscriber.h"

namespace {

using quindle::core::FileTranscriber;
using quindle::core::TimedText;

std::vector<TimedText> words(const std::string& text) {
  std::vector<TimedText> lines;
  std::istringstream in(text);
  std::string w;
  double at = 0;
  while (in >> w) {
    lines.push_back({at, at + 0.4, w, std::nullopt});
    at += 0.5;
  }
  return lines;
}

std::string textOf(const std::vector<TimedText>& lines) { return TimedText::join(lines); }

TEST(StockSentences, DropsInventedSentences) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {"stock thanks at the start", "Vielen Dank. Heute geht es los.", "Heute geht es los."},
      {"a subtitle credit at the start", "Untertitelung des ZDF, 2020. Hallo Welt.", "Hallo Welt."},
      {"several at the start", "Thank you. Tschüss! Hallo Welt.", "Hallo Welt."},
      {"only a stock sentence", "Thank you.", ""},
      {"a lone amen inside", "Wir beten. Amen! Dann essen wir.", "Wir beten. Dann essen wir."},
      {"amen, amen stays", "Wir beten. Amen, amen. Dann essen wir.", "Wir beten. Amen, amen. Dann essen wir."},
      {"repeated stock sentences inside", "Gut gemacht. Danke fürs Zuschauen. Danke fürs Zuschauen! Tschüss.",
       "Gut gemacht. Tschüss."},
      {"one stock sentence inside stays", "Wir sind fertig. Vielen Dank. Bis bald.",
       "Wir sind fertig. Vielen Dank. Bis bald."},
      {"a final sentence without punctuation counts", "Wir beten jetzt. Amen", "Wir beten jetzt."},
      {"an unfinished stock start", "vielen dank", ""},
      {"a repeat at the start goes with the start", "Vielen Dank. Vielen Dank. Los.", "Los."},
      {"an amen at the very start is stock", "Amen. Los geht's.", "Los geht's."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ::testing::internal::CaptureStderr();
    const auto kept = FileTranscriber::dropIntroStockPhrases(words(c.in));
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(textOf(kept), c.want);
  }
}

TEST(StockSentences, KeepsLinesUnchangedAndLogsTheCount) {
  auto lines = words("Vielen Dank. Heute geht es los.");
  lines[3].glue = true;
  ::testing::internal::CaptureStderr();
  const auto kept = FileTranscriber::dropIntroStockPhrases(lines);
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(kept, std::vector<TimedText>(lines.begin() + 2, lines.end()));
  EXPECT_NE(err.find("  file: dropped 2 words of invented stock sentences\n"), std::string::npos) << err;
}

TEST(StockSentences, NothingDroppedLogsNothing) {
  for (const char* text : {"", "Heute geht es los."}) {
    SCOPED_TRACE(text);
    ::testing::internal::CaptureStderr();
    const auto kept = FileTranscriber::dropIntroStockPhrases(words(text));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(kept, words(text));
  }
}

}  // namespace
