// The dictation page and the pages folder, with German texts and UTC dates.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/TranscriptHTML.h"
#include "tests/support/PageEnvironment.h"
#include "tests/support/PageReading.h"

namespace {

namespace fs = std::filesystem;
namespace html = quindle::core::TranscriptHTML;
using namespace std::chrono;

// Registered at start-up, so the page environment is ready before the first test; GoogleTest owns
// the object.
[[maybe_unused]] auto* const kPages = ::testing::AddGlobalTestEnvironment(new quindle::testing::PageEnvironment);

// 1 March 2024, 13:05 UTC; the expected titles show the same hour, so they rely on the tests
// running with UTC dates.
const sys_seconds kDate = sys_days{year{2024} / 3 / 1} + hours{13} + minutes{5};

// Returns the text between the first open and the next close after it, without the markers. If one
// is missing, the result names it, so the failed comparison tells which.
std::string between(const std::string& page, const std::string& open, const std::string& close) {
  const auto from = page.find(open);
  if (from == std::string::npos) return "<" + open + " missing>";
  const auto to = page.find(close, from + open.size());
  if (to == std::string::npos) return "<" + close + " missing>";
  return page.substr(from + open.size(), to - from - open.size());
}

TEST(DictationPage, HasTitleBandAndOneParagraphPerNonBlankLine) {
  // Four kinds of line at once: outer blanks, empty or blank-only lines, characters that need
  // escaping, and a CRLF ending whose carriage return must not reach the paragraph. The 95 seconds
  // appear as 2 minutes.
  const std::string page = html::renderDictation("  Erste Zeile \n\n \t \nZweite <b> & Co\r\nDritte", kDate, 95);
  // Searching backwards from position 0 can only match at the start, so this tests that the page
  // begins with the head.
  EXPECT_EQ(page.rfind(std::string(html::head.substr(0, 15)), 0), 0u);
  EXPECT_NE(page.find("<html lang=\"de\">"), std::string::npos);
  EXPECT_EQ(between(page, "<title>", "</title>"), "Diktat vom 1. März 2024 um 13:05");
  EXPECT_EQ(between(page, "<div class=\"band\">", "<div class=\"sheet\">"),
            "<div class=\"kicker\">Quindle · Diktat</div><h1>Diktat vom 1. März 2024 um 13:05</h1>"
            "<div class=\"meta\">2 Minuten gesprochen · lokal umgewandelt auf diesem Computer</div></div>");
  // Lines are kept as they are, blanks and all; only blank lines go.
  EXPECT_EQ(between(page, "<div class=\"sheet\">", "<div class=\"foot\">"),
            "<p class=\"txt\">  Erste Zeile </p><p class=\"txt\">Zweite &lt;b&gt; &amp; Co</p>"
            "<p class=\"txt\">Dritte</p></div>");
  EXPECT_TRUE(
      page.ends_with("<div class=\"foot\">Erstellt mit Quindle · Die Aufnahme hat dieses Gerät nie "
                     "verlassen.</div></div></body></html>"));
}

TEST(DictationPage, ReadsBackAsThePagesListReadsIt) {
  const std::string page = html::renderDictation("Wenn a < b & c > d\nDann weiter", kDate, 20);
  const auto summary = quindle::testing::readPageSummary(page);
  // The text between "<" and ">" is gone, the blanks around it shrink to one, and the paragraph
  // break reads as a blank.
  EXPECT_EQ(summary.title, "Diktat vom 1. März 2024 um 13:05");
  // The list decodes entities before it strips tags, so "< b & c >" reads as a tag.
  EXPECT_EQ(summary.snippet, "Wenn a d Dann weiter");
}

TEST(DictationPage, AnEmptyTextStillClosesTheSheet) {
  // No text, only line feeds, and only blanks must all give a sheet without paragraphs; 0 seconds
  // reads as under one minute.
  for (const char* text : {"", "\n\n", "   "}) {
    SCOPED_TRACE(testing::PrintToString(text));
    const std::string page = html::renderDictation(text, kDate, 0);
    EXPECT_NE(page.find("<div class=\"sheet\"></div><div class=\"foot\">"), std::string::npos);
    EXPECT_NE(page.find("unter 1 Minute gesprochen"), std::string::npos);
  }
}

TEST(DictationPage, BrokenTextNeverBreaksThePage) {
  const std::string text = std::string("ok\xff\xc3") + '\0' + "end\n\xed\xa0\x80";
  const std::string page = html::renderDictation(text, kDate, 10);
  // Needs its own check, since a zero byte is valid UTF-8 and would pass the next one.
  EXPECT_EQ(page.find('\0'), std::string::npos);
  EXPECT_TRUE(quindle::testing::isWellFormedUtf8(page));
  EXPECT_NE(page.find("<p class=\"txt\">ok\uFFFD\uFFFD\uFFFDend</p>"), std::string::npos);
  EXPECT_NE(page.find("<p class=\"txt\">\uFFFD\uFFFD\uFFFD</p>"), std::string::npos);
}

TEST(PagesFolder, IsMadeInTheHomeFolder) {
  const fs::path folder = html::outputFolder("Diktate");
  EXPECT_EQ(folder, quindle::testing::PageEnvironment::home() / "Tarnwick" / "Diktate");
  EXPECT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(html::outputFolder("Diktate"), folder);  // a second call finds it there
}

TEST(PagesFolder, AFolderThatCannotBeMadeIsStillNamed) {
  const fs::path home = quindle::testing::PageEnvironment::home();
  // The parent is made here so the test does not depend on another having run before it.
  fs::create_directories(home / "Tarnwick");
  std::ofstream(home / "Tarnwick" / "Transkripte").put('x');  // a file where the folder should be
  const fs::path folder = html::outputFolder("Transkripte");
  EXPECT_EQ(folder, home / "Tarnwick" / "Transkripte");
  // The path comes back although nothing was created, so a returned path is no proof that the
  // folder exists.
  EXPECT_FALSE(fs::is_directory(folder));
}

}  // namespace
