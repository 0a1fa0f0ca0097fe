// The density check and the tail re-reading of a piece, over a scripted in-process engine whose calls
// for one piece come in a fixed order: the whole piece first, then the halves or the tails.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/SonarelTranscriber.h"
#include "tests/support/ScriptedSpeechEngine.h"

using namespace quindle;
using core::SonarelTranscriber;
using core::TimedText;
using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::EngineCall;
using testsupport::ModelHome;
using testsupport::Recording;
using testsupport::Said;
using testsupport::ScriptedEngines;

namespace {

// Holds what the tests compare after transcribe() has returned, when its transcriber and scripted
// engines are already gone.
struct Run {
  std::vector<TimedText> lines;
  std::vector<EngineCall> calls;  // main-engine runs
  std::string log;
};

// Transcribes `samples` (one piece) in German; `script` answers the main engine's n-th run.
Run transcribe(const std::vector<float>& samples,
               std::function<std::vector<engine::TranscriptionResult>(const EngineCall&)> script) {
  // The order of these declarations matters: locals are destroyed in reverse, so the transcriber
  // goes first, while its engines and the model folder still exist.
  ModelHome home;
  ScriptedEngines engines;
  engines.onRun(std::move(script));
  // Without a helper path the engines come from the factory and run in this process, where the
  // script can answer them and count their calls.
  SonarelTranscriber transcriber("openai_whisper-large-v3_turbo", SonarelTranscriber::defaultCompute(), std::nullopt,
                                 engines.factory());
  Run run;
  ::testing::internal::CaptureStderr();
  // The summary line with the counts of checks and tail readings is written during this call, so
  // the stderr capture has to enclose it.
  run.lines = transcriber.transcribeTimed(samples, "de", false);
  run.log = ::testing::internal::GetCapturedStderr();
  run.calls = engines.runs(false);
  return run;
}

// The 3 s of silence on either side leave room for the piece's padding of 0.25 s, so the piece
// starts at 2.75 s and is half a second longer than the tone.
std::vector<float> speech(double seconds) { return Recording().silence(3).tone(seconds, 0.1f).silence(3).samples(); }

// Plain ASCII, so that bytes, code points and characters all give the same count n.
std::string chars(std::size_t n) { return std::string(n, 'a'); }

}  // namespace

TEST(DensityCheck, ThinPiecesOfFourSecondsOrMoreAreReadInHalvesAndAdoptedWhenClearlyRicher) {
  // Over 4 s of tone this is 5 characters per second, thin enough to be checked; the 28 characters
  // of the second case make exactly 7.0 and are not. The density goes by the tone's length: with
  // the padding, 28 characters over 4.5 s would be only 6.2.
  const std::string twenty = chars(20);
  // 19 letters and an e with a combining accent: 20 characters as a reader counts them, 21 code points.
  const std::string twentyWithAccent = chars(19) + "e\u0301";
  struct Case {
    const char* name;
    double seconds;
    std::string pieceText;
    std::string firstHalf, secondHalf;
    // True when the halves are read at all, which makes three engine calls instead of one.
    bool checked;
    bool adopted;
    // Empty means that no line about a checked piece may appear in the log, not that the log goes
    // unexamined.
    std::string logLine;
  };
  // The cases sit on both sides of each limit. Joined halves count their space: 11 + 1 + 11 = 23
  // and 11 + 1 + 12 = 24. Both 23 of 20 and 115 of 100 are a ratio of 1.15, yet only the second is
  // adopted: in double precision 1.15 * 20 rounds to 23, while 1.15 * 100 falls just below 115.
  // Counted as 21 code points, the accented text would need more than 24.15, and its 24 would be
  // refused.
  const Case cases[] = {
      {"3.9 s is not checked", 3.9, twenty, "", "", false, false, ""},
      {"7.0 characters per second are not checked", 4.0, chars(28), "", "", false, false, ""},
      {"both halves empty: checked, kept", 4.0, twenty, "", "", true, false, ""},
      {"23 of 20 characters (with the joining space) are kept", 4.0, twenty, chars(11), chars(11), true, false, ""},
      {"24 of 20 are adopted", 4.0, twenty, chars(11), chars(12), true, true,
       "engine: Dichte-Prüfung piece 0: 20 \u2192 24 chars"},
      {"one empty half adds no space", 4.0, twenty, "", chars(24), true, true,
       "engine: Dichte-Prüfung piece 0: 20 \u2192 24 chars"},
      {"characters, not code points", 4.0, twentyWithAccent, chars(11), chars(12), true, true,
       "engine: Dichte-Prüfung piece 0: 20 \u2192 24 chars"},
      {"115 of 100 count as more (the product in double precision)", 15.0, chars(100), chars(57), chars(57), true, true,
       "engine: Dichte-Prüfung piece 0: 100 \u2192 115 chars"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The index counts the main engine's runs from 0: the whole piece, then the first half, then
    // the second.
    const auto run = transcribe(speech(c.seconds), [&](const EngineCall& call) {
      switch (call.index) {
        case 0:
          return testsupport::say(c.pieceText, call);
        // The halves' text ends early: were the tail re-read after an adoption, it would show.
        case 1:
          return c.firstHalf.empty() ? testsupport::say("", call)
                                     : testsupport::results(Said{{{0, 0.5f, c.firstHalf}}});
        case 2:
          return c.secondHalf.empty() ? testsupport::say("", call)
                                      : testsupport::results(Said{{{0, 0.5f, c.secondHalf}}});
        // Reached only by a fourth call, which the count of calls below rules out; the odd text
        // would make such a call easy to recognise.
        default:
          return testsupport::say("Nachlese", call);
      }
    });
    ASSERT_EQ(run.calls.size(), c.checked ? 3u : 1u);
    EXPECT_THAT(run.log, HasSubstr(c.checked ? ", 1 Dichte-Prüfungen," : ", 0 Dichte-Prüfungen,"));
    // Holds for adopted halves too, although their text stops at 0.5 s and leaves speech behind
    // it.
    EXPECT_THAT(run.log, HasSubstr(", 0 Nachlese,"));
    if (c.logLine.empty()) {
      EXPECT_THAT(run.log, Not(HasSubstr("engine: Dichte-Prüfung piece")));
    } else {
      EXPECT_THAT(run.log, HasSubstr(c.logLine + "\n"));
    }
    // A refused check must leave the first reading untouched, so a single line with the original
    // text is expected.
    if (!c.adopted) {
      ASSERT_EQ(run.lines.size(), 1u);
      EXPECT_EQ(run.lines[0].text, c.pieceText);
      continue;
    }
    // The halves replace the piece's lines; the second half's times count from the split.
    const std::size_t split = run.calls[1].samples;
    EXPECT_EQ(run.calls[1].samples + run.calls[2].samples, run.calls[0].samples);
    std::vector<std::string> want;
    // An empty half leaves no line, so the second half can be the only one.
    if (!c.firstHalf.empty()) want.push_back(c.firstHalf);
    want.push_back(c.secondHalf);
    ASSERT_EQ(run.lines.size(), want.size());
    EXPECT_EQ(run.lines.back().text, want.back());
    // The tone starts at 3 s and the piece 0.25 s earlier. If the cut lay at 36000 samples, the
    // second half's line would start at 2.75 + 2.25 = 5.0 s.
    const double pieceStart = 3.0 - 0.25;
    EXPECT_NEAR(run.lines.back().start, pieceStart + static_cast<double>(split) / 16000.0, 1e-6);
    EXPECT_NEAR(run.lines.back().end, pieceStart + static_cast<double>(split) / 16000.0 + 0.5, 1e-6);
  }
}

// With 3 s of tone the piece is too short for the density check, so each call after the first is a
// tail call.
TEST(TailRereading, SpeechAfterTheLastSegmentIsReadAgainAtMostThreeTimes) {
  // One piece of 3.5 s (a 3 s tone with its padding); the tone ends 0.25 s before the piece does.
  const auto samples = Recording().silence(1).tone(3, 0.1f).silence(1.5).samples();
  constexpr std::size_t kPiece = 56000;
  using Results = std::vector<engine::TranscriptionResult>;
  struct Case {
    const char* name;
    std::function<Results(const EngineCall&)> script;
    // In call order. The first text ends at 2.25 s, which is 36000 samples, so the first tail has
    // 56000 - 36000 = 20000.
    std::vector<std::size_t> tailSamples;  // the sample counts of the tail calls
    std::string text;
    std::string logLine;
  };
  // Leaves one second of tone unread, followed by 0.25 s of padding.
  const auto vorne = [](const EngineCall&) { return testsupport::results(Said{{{0.0f, 2.25f, "vorne"}}}); };
  const Case cases[] = {
      {"last segment at the piece end: no tail",
       [](const EngineCall& call) { return testsupport::say("ganz", call); },
       {},
       "ganz",
       ""},
      {"one second left: one tail call from the segment end",
       [&](const EngineCall& call) {
         // Ends at 2.25 + 1.0 = 3.25 s, where the tone ends; the remaining padding alone starts no
         // further call.
         return call.index == 0 ? vorne(call) : testsupport::results(Said{{{0.0f, 1.0f, "hinten"}}});
       },
       {kPiece - 36000},
       "vorne hinten",
       ""},
      {"a tail of only a stock phrase adds nothing",
       [&](const EngineCall& call) { return call.index == 0 ? vorne(call) : testsupport::say("Vielen Dank.", call); },
       {kPiece - 36000},
       "vorne",
       "engine: Nachlese dropped stock phrase: Vielen Dank."},
      {"an empty tail ends the re-reading",
       [&](const EngineCall& call) { return call.index == 0 ? vorne(call) : testsupport::say("", call); },
       {kPiece - 36000},
       "vorne",
       ""},
      {"a failed tail call ends the re-reading",
       [&](const EngineCall& call) -> Results {
         if (call.index == 0) return vorne(call);
         // The error is logged and not passed on, and the text read before it stays.
         throw std::runtime_error("tail decoder failed");
       },
       {kPiece - 36000},
       "vorne",
       "engine: Whisper error: tail decoder failed"},
      {"tails that keep leaving speech: three calls, no fourth",
       [&](const EngineCall& call) {
         // Each answer moves the end on by only 0.1 s, or 1600 samples, hence tails of 20000,
         // 18400 and 16800. Speech is still left after the third, so it is the limit that stops
         // the reading.
         return call.index == 0 ? vorne(call) : testsupport::results(Said{{{0.0f, 0.1f, "weiter"}}});
       },
       {kPiece - 36000, kPiece - 37600, kPiece - 39200},
       "vorne weiter weiter weiter",
       ""},
      {"text without segments: the whole piece is re-read",
       [](const EngineCall& call) {
         if (call.index > 0) return testsupport::say("alles", call);
         // With no segment there is no end time to continue from: the tail is the whole piece, and
         // its text replaces this one.
         engine::TranscriptionResult r;
         r.text = "ohne Zeiten";
         return Results{r};
       },
       {kPiece},
       "alles",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = transcribe(samples, c.script);
    ASSERT_GE(run.calls.size(), 1u);
    EXPECT_EQ(run.calls[0].samples, kPiece);
    std::vector<std::size_t> tails;
    for (std::size_t i = 1; i < run.calls.size(); ++i) tails.push_back(run.calls[i].samples);
    EXPECT_EQ(tails, c.tailSamples);
    EXPECT_EQ(TimedText::join(run.lines), c.text);
    // Failed and empty tail calls are counted as well.
    EXPECT_THAT(run.log, HasSubstr(", " + std::to_string(c.tailSamples.size()) + " Nachlese,"));
    if (!c.logLine.empty()) {
      EXPECT_THAT(run.log, HasSubstr(c.logLine + "\n"));
    }
  }
}

// Checks the shift of the times, which the joined text above cannot show.
TEST(TailRereading, TailLinesLandAfterTheSegmentTheyContinue) {
  const auto samples = Recording().silence(1).tone(3, 0.1f).silence(1.5).samples();
  const auto run = transcribe(samples, [](const EngineCall& call) {
    return call.index == 0 ? testsupport::results(Said{{{0.0f, 2.25f, "vorne"}}})
                           : testsupport::results(Said{{{0.0f, 1.0f, "hinten"}}});
  });
  ASSERT_EQ(run.lines.size(), 2u);
  // The piece starts at 0.75 s; its tail at 2.25 s into the piece.
  EXPECT_NEAR(run.lines[1].start, 0.75 + 2.25, 1e-6);
  // 4.0 s in the recording, exactly where the tone ends.
  EXPECT_NEAR(run.lines[1].end, 0.75 + 3.25, 1e-6);
}
