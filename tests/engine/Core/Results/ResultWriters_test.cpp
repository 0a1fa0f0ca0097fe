/*
 * Writes small transcripts as SubRip, WebVTT and JSON into a private folder and reads the files
 * back, comparing the subtitle files byte for byte. Times go from float seconds through rounding
 * to cue text, and cues come from segments or, on request, from words. A writer reports its
 * outcome in a WriteResult: a file URL on success, an error text and code on failure. A failed
 * write must leave an existing file untouched.
 */
#include "engine/Core/Results/ResultWriters.h"

#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/json/Json.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>

namespace fs = std::filesystem;
namespace json = quindle::platform::json;
using namespace quindle::engine;

namespace {

class ResultWritersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("result-writers-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an interrupted run with the same process id and test name may have left, so that
    // old files cannot satisfy a check.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The first segment has words and the second has none, so a word-cue file must mix both kinds.
  // The second starts at 3661.5 s, past the hour, to bring in the hours field, and its text has a
  // line break that must reach the file unchanged.
  static TranscriptionResult twoSegments() {
    TranscriptionResult r;
    r.text = " One two three. Four";
    r.language = "en";
    TranscriptionSegment first;
    first.start = 0.0f;
    first.end = 2.3f;
    first.text = " One two three.";
    first.words = std::vector<WordTiming>{
        {" One", {1}, 0.0f, 0.5f, 1}, {" two", {2}, 0.5f, 1.0f, 1}, {" three.", {3}, 1.0f, 2.3f, 1}};
    TranscriptionSegment second;
    second.start = 3661.5f;
    second.end = 3662.0f;
    second.text = " Four\nlines";
    r.segments = {first, second};
    return r;
  }

  fs::path dir_;
};

TEST(FormatTime, RoundsToTheNearestMillisecond) {
  // SubRip shows the hours in each row, WebVTT from one hour on: 3661.5 s is 1 h 1 min 1.5 s.
  // Rounding comes before the split into fields, so 59.9996 s becomes 60000 ms and carries into
  // the minutes as 01:00, where rounding the last field alone would give 1000 ms. Hours are not
  // cut to two digits: 360000 s is 100 hours.
  const struct {
    float seconds;
    const char* srt;
    const char* vtt;
  } cases[] = {
      {61.25f, "00:01:01,250", "01:01.250"},
      {3661.5f, "01:01:01,500", "01:01:01.500"},
      {59.999f, "00:00:59,999", "00:59.999"},
      {0.02f, "00:00:00,020", "00:00.020"},
      // Stored just below the decimal value: rounding gives it back, truncating would not.
      {2.3f, "00:00:02,300", "00:02.300"},
      {1.92f, "00:00:01,920", "00:01.920"},
      {0.0005f, "00:00:00,001", "00:00.001"},
      {59.9996f, "00:01:00,000", "01:00.000"},
      {0.0f, "00:00:00,000", "00:00.000"},
      {360000.0f, "100:00:00,000", "100:00:00.000"},
      // No form is fixed for these; they must not end the process.
      {-1.5f, "00:00:00,000", "00:00.000"},
      {std::numeric_limits<float>::quiet_NaN(), "00:00:00,000", "00:00.000"},
      {std::numeric_limits<float>::infinity(), "00:00:00,000", "00:00.000"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.srt);
    // The second argument forces the hours field and the third is the mark before the
    // milliseconds.
    EXPECT_EQ(ResultWriting::formatTime(c.seconds, true, ","), c.srt);
    EXPECT_EQ(ResultWriting::formatTime(c.seconds, false, "."), c.vtt);
  }
  // No particular text is required here, just that the call returns one. Converting a float this
  // large to an integer type that cannot hold it is undefined, so the function has to deal with
  // the range first.
  EXPECT_FALSE(ResultWriting::formatTime(std::numeric_limits<float>::max(), true, ",").empty());
}

TEST_F(ResultWritersTest, SubRipGivesSegmentCuesAndWordCuesOnlyWhenAsked) {
  WriteSRT writer(dir_.string());
  const WriteResult written = writer.write(twoSegments(), "talk");
  ASSERT_TRUE(written.succeeded()) << written.error;
  EXPECT_EQ(*written.url, "file://" + (dir_ / "talk.srt").string());
  // Text goes out as it stands, with its leading space and inner line break, and a blank line
  // closes each cue.
  EXPECT_EQ(quindle::platform::files::readFile(dir_ / "talk.srt"),
            "1\n00:00:00,000 --> 00:00:02,300\n One two three.\n\n"
            "2\n01:01:01,500 --> 01:01:02,000\n Four\nlines\n\n");

  // The three words give three cues, and the segment without words falls back to its own cue.
  // Numbering runs on across segments, so that one is number 4.
  ASSERT_TRUE(writer.write(twoSegments(), "words", WriteOptions{{std::string(kWordCues), true}}).succeeded());
  EXPECT_EQ(quindle::platform::files::readFile(dir_ / "words.srt"),
            "1\n00:00:00,000 --> 00:00:00,500\n One\n\n"
            "2\n00:00:00,500 --> 00:00:01,000\n two\n\n"
            "3\n00:00:01,000 --> 00:00:02,300\n three.\n\n"
            "4\n01:01:01,500 --> 01:01:02,000\n Four\nlines\n\n");
}

TEST_F(ResultWritersTest, AWordTooShortForACueIsShownWithItsNeighbour) {
  TranscriptionResult r;
  TranscriptionSegment s;
  s.start = 1.0f;
  s.end = 3.0f;
  s.text = " a b c";
  // A word whose start and end round to the same millisecond would give a cue of no length. Its
  // text joins the next word, or the previous one if it comes last: 3.0 to 3.0004 s rounds to
  // 3.000 at both ends, so " c" is shown with " b" from 2 to 3 s. A lone word has no neighbour and
  // takes the segment's 1 to 3 s.
  const struct {
    const char* name;
    std::vector<WordTiming> words;
    const char* vtt;
  } cases[] = {
      {"with the word after it",
       {{" a", {1}, 1.0f, 1.0f, 1}, {" b", {2}, 1.0f, 2.0f, 1}, {" c", {3}, 2.0f, 3.0f, 1}},
       "WEBVTT\n\n00:01.000 --> 00:02.000\n a b\n\n00:02.000 --> 00:03.000\n c\n\n"},
      {"at the end, with the word before it",
       {{" a", {1}, 1.0f, 2.0f, 1}, {" b", {2}, 2.0f, 3.0f, 1}, {" c", {3}, 3.0f, 3.0004f, 1}},
       "WEBVTT\n\n00:01.000 --> 00:02.000\n a\n\n00:02.000 --> 00:03.000\n b c\n\n"},
      {"every word: the segment's cue", {{" a", {1}, 1.0f, 1.0f, 1}}, "WEBVTT\n\n00:01.000 --> 00:03.000\n a\n\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    s.words = c.words;
    r.segments = {s};
    // Renders to a string without touching the disk; the segment's own times and text stay the
    // same across the rows.
    EXPECT_EQ(WriteVTT::render(r, true), c.vtt);
  }
}

TEST_F(ResultWritersTest, WebVttShowsHoursOnlyWhenNeededAndEmptyWordListsGiveSegmentCues) {
  auto result = twoSegments();
  // A word list that is present but empty must not cost the segment its cue, which still runs from
  // 0 to 2.3 s.
  result.segments[0].words = std::vector<WordTiming>{};
  WriteVTT writer(dir_.string());
  // A key the writer does not know, with a number as its value, must not make the write fail.
  ASSERT_TRUE(writer.write(result, "talk", WriteOptions{{"ignored", 3}}).succeeded());
  // Hours are decided for each timestamp, so both forms stand in one file.
  EXPECT_EQ(quindle::platform::files::readFile(dir_ / "talk.vtt"),
            "WEBVTT\n\n"
            "00:00.000 --> 00:02.300\n One two three.\n\n"
            "01:01:01.500 --> 01:01:02.000\n Four\nlines\n\n");
}

TEST_F(ResultWritersTest, EmptyResultGivesEmptyFiles) {
  const TranscriptionResult empty;
  ASSERT_TRUE(WriteSRT(dir_.string()).write(empty, "e").succeeded());
  ASSERT_TRUE(WriteVTT(dir_.string()).write(empty, "e").succeeded());
  ASSERT_TRUE(WriteJSON(dir_.string()).write(empty, "e").succeeded());
  // SubRip has no header, so no cues means an empty file, while WebVTT needs its header line even
  // then.
  EXPECT_EQ(quindle::platform::files::readFile(dir_ / "e.srt"), "");
  EXPECT_EQ(quindle::platform::files::readFile(dir_ / "e.vtt"), "WEBVTT\n\n");
  // Decoding shows that a complete JSON document was written even though there is nothing to list.
  const auto back = json::decode<TranscriptionResult>(quindle::platform::files::readFile(dir_ / "e.json"));
  EXPECT_TRUE(back.segments.empty());
}

TEST_F(ResultWritersTest, JsonIsPrettyPrintedAndReadsBack) {
  const auto result = twoSegments();
  const WriteResult written = WriteJSON(dir_.string()).write(result, "talk");
  ASSERT_TRUE(written.succeeded()) << written.error;
  const std::string text = quindle::platform::files::readFile(dir_ / "talk.json");
  // The line break and two spaces are the indent of a top-level key, so compact output would fail
  // here.
  EXPECT_NE(text.find("\n  \"language\": \"en\""), std::string::npos) << text;
  EXPECT_EQ(json::decode<TranscriptionResult>(text).segments, result.segments);
}

TEST_F(ResultWritersTest, FailuresAreReportedAndLeaveOldFilesWhole) {
  auto bad = twoSegments();
  // JSON has no number for infinity, so encoding this result has to fail, and it does so with a
  // good file of the same name already in place.
  bad.segments[1].compressionRatio = std::numeric_limits<float>::infinity();
  WriteJSON jsonWriter(dir_.string());
  ASSERT_TRUE(jsonWriter.write(twoSegments(), "talk").succeeded());
  const std::string before = quindle::platform::files::readFile(dir_ / "talk.json");
  const WriteResult failed = jsonWriter.write(bad, "talk");
  EXPECT_FALSE(failed.succeeded());
  EXPECT_FALSE(failed.error.empty());
  // A writer that emptied the target before encoding would lose the earlier transcript here.
  EXPECT_EQ(quindle::platform::files::readFile(dir_ / "talk.json"), before);

  // The writer does not create its output folder. Besides the text, the failure carries a code
  // that can be compared with std::errc.
  const WriteResult missing = WriteSRT((dir_ / "absent").string()).write(twoSegments(), "talk");
  EXPECT_FALSE(missing.succeeded());
  EXPECT_EQ(missing.code, std::errc::no_such_file_or_directory);
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

TEST_F(ResultWritersTest, UrlIsAbsoluteAndPercentEncoded) {
  const fs::path folder = dir_ / "my files";
  fs::create_directories(folder);
  const WriteResult written = WriteVTT(folder.string()).write(TranscriptionResult(), "talk #1");
  ASSERT_TRUE(written.succeeded()) << written.error;
  // The space becomes %20 and the hash %23, since a bare hash would start a URL fragment; slashes
  // between folders stay. The file on disk keeps its plain name.
  EXPECT_EQ(*written.url, "file://" + dir_.string() + "/my%20files/talk%20%231.vtt");
  EXPECT_TRUE(fs::exists(folder / "talk #1.vtt"));

  // A name with a leading slash still lands in the output folder.
  const WriteResult rooted = WriteSRT(folder.string()).write(TranscriptionResult(), "/rooted");
  // Joining paths with std::filesystem drops the left side when the right side is absolute: folder
  // / "/rooted" is just /rooted. The writer must therefore handle the leading slash before it
  // joins.
  ASSERT_TRUE(rooted.succeeded()) << rooted.error;
  EXPECT_TRUE(fs::exists(folder / "rooted.srt"));
}

}  // namespace
