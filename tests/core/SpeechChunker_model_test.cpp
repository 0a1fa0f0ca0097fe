// Real speech: held-out recordings of the trained checkpoint, joined with pauses, must come back cut at
// the pauses, with every loud window kept and the long pauses shortened.
#include "core/SpeechChunker.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/foundation/json/Json.h"
#include "tests/support/Fixtures.h"
#include "tests/support/TestAudio.h"

namespace quindle::core {
namespace {

namespace fs = std::filesystem;
using testsupport::kWin;

struct Joined {
  std::vector<float> samples;
  std::vector<std::pair<std::size_t, std::size_t>> clips;  // [begin, end) of each recording
};

Joined joinRecordings(const fs::path& folder, std::size_t count, std::size_t pause) {
  std::ifstream in(folder / "manifest.json");
  std::stringstream text;
  text << in.rdbuf();
  const auto manifest = platform::json::parse(text.str());
  Joined out;
  out.samples = testsupport::noiseFloor(pause, 0.0003F, 1);
  for (std::size_t i = 0; i < count && i < manifest.size(); ++i) {
    int rate = 0;
    const auto clip = testsupport::readWav16(folder / manifest[i]["file"].get<std::string>(), &rate);
    EXPECT_EQ(rate, 16000);
    const std::size_t begin = out.samples.size();
    out.samples.insert(out.samples.end(), clip.begin(), clip.end());
    out.clips.emplace_back(begin, out.samples.size());
    const auto gap = testsupport::noiseFloor(pause, 0.0003F, static_cast<std::uint32_t>(i + 2));
    out.samples.insert(out.samples.end(), gap.begin(), gap.end());
  }
  return out;
}

TEST(SpeechChunkerModel, JoinedRecordingsAreCutAtThePauses) {
  const char* model = std::getenv("QUINDLE_TEST_MODEL");
  if (model == nullptr || *model == '\0') QUINDLE_FIXTURE_MISSING() << "QUINDLE_TEST_MODEL is not set";
  const std::size_t pause = 24000;  // 1.5 s
  const Joined joined = joinRecordings(fs::path(model) / "test", 16, pause);
  ASSERT_EQ(joined.clips.size(), 16U);

  const auto chunks = SpeechChunker::chunks(joined.samples, true);
  ASSERT_GE(chunks.size(), 2U) << "more than 25 s of speech needs several pieces";

  // Which piece holds each sample of the recording (-1: none), and where in that piece.
  std::vector<int> owner(joined.samples.size(), -1);
  std::vector<std::ptrdiff_t> atInPiece(joined.samples.size(), -1);
  std::size_t kept = 0;
  for (std::size_t c = 0; c < chunks.size(); ++c) {
    EXPECT_LE(chunks[c].samples.size(), 408000U);
    for (const auto& span : chunks[c].spans) {
      for (std::ptrdiff_t i = 0; i < span.length; ++i) {
        const auto original = static_cast<std::size_t>(span.originalStart + i);
        ASSERT_EQ(chunks[c].samples[static_cast<std::size_t>(span.pieceStart + i)], joined.samples[original]);
        owner[original] = static_cast<int>(c);
        atInPiece[original] = span.pieceStart + i;
      }
      kept += static_cast<std::size_t>(span.length);
    }
    EXPECT_DOUBLE_EQ(chunks[c].originalSeconds(0), chunks[c].spans.front().originalStart / 16000.0);
  }
  EXPECT_LT(kept, joined.samples.size()) << "pauses of 1.5 s are shortened";

  // Every pause between two recordings is cut: part of it is in no piece, so no stretch runs across it.
  for (std::size_t k = 0; k + 1 < joined.clips.size(); ++k) {
    const std::size_t pauseBegin = joined.clips[k].second;
    const std::size_t pauseEnd = joined.clips[k + 1].first;
    bool dropped = false;
    for (std::size_t i = pauseBegin; i < pauseEnd && !dropped; ++i) dropped = owner[i] < 0;
    EXPECT_TRUE(dropped) << "the pause after recording " << k << " was not cut";
  }

  const float threshold = chunks.front().threshold;
  for (std::size_t k = 0; k < joined.clips.size(); ++k) {
    SCOPED_TRACE("recording " + std::to_string(k));
    const auto [begin, end] = joined.clips[k];
    // Every loud window of the recording is kept, and all of it in one piece: no cut inside speech.
    int piece = -1;
    std::size_t firstLoud = 0;
    for (std::size_t w = begin / kWin; (w + 1) * kWin <= end; ++w) {
      if (testsupport::rms(joined.samples.data() + w * kWin, kWin) <= threshold) continue;
      const int at = owner[w * kWin];
      ASSERT_GE(at, 0) << "loud window " << w << " was dropped";
      if (piece < 0) {
        piece = at;
        firstLoud = w * kWin;
      }
      EXPECT_EQ(at, piece) << "recording split across pieces at window " << w;
    }
    ASSERT_GE(piece, 0) << "no speech found";
    // A time in the piece maps back onto the place in the joined recording where that speech is.
    const double inPiece = static_cast<double>(atInPiece[firstLoud]) / 16000;
    EXPECT_NEAR(chunks[static_cast<std::size_t>(piece)].originalSeconds(inPiece),
                static_cast<double>(firstLoud) / 16000, 1e-9);
  }
}

}  // namespace
}  // namespace quindle::core
