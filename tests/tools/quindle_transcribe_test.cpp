// The transcribe command as a user runs it: arguments, messages, exit status and the files it writes.
// The model is a generated checkpoint with random weights, so the texts say nothing; the trained
// checkpoint's accuracy is checked in the model test beside this one.
#include <sys/wait.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <fstream>

#include "platform/ml/whisper/CheckpointGenerator.h"
#include "tests/support/SubtitleFiles.h"
#include "tests/support/TokenizerFixtures.h"
#include "tests/support/WhisperCheckpoints.h"
#include "tests/support/hub/TempDir.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::StartsWith;

struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

CommandRun transcribe(const std::vector<std::string>& args, const fs::path& scratch) {
  std::string command = quote(QUINDLE_TRANSCRIBE);
  for (const auto& a : args) command += " " + quote(a);
  command += " 2>" + quote((scratch / "stderr.txt").string());
  CommandRun run;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return run;
  std::array<char, 4096> buffer{};
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) run.out.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.err = quindle::testing::readFile(scratch / "stderr.txt");
  return run;
}

void writeWav(const fs::path& path, const std::vector<float>& samples) {
  std::ofstream out(path, std::ios::binary);
  const auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
  const auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
  out.write("RIFF", 4);
  u32(static_cast<std::uint32_t>(36 + samples.size() * 2));
  out.write("WAVEfmt ", 8);
  u32(16);
  u16(1);
  u16(1);
  u32(16000);
  u32(32000);
  u16(2);
  u16(16);
  out.write("data", 4);
  u32(static_cast<std::uint32_t>(samples.size() * 2));
  for (float s : samples) u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(s * 30000)));
}

TEST(QuindleTranscribe, HelpAndUsageErrors) {
  quindle::testing::TempDir dir;
  const CommandRun help = transcribe({"--help"}, dir.path());
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("usage: quindle-transcribe"));

  struct Case {
    const char* name;
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {"nothing", {}, "a model folder and at least one audio file are needed"},
      {"no audio", {"model"}, "a model folder and at least one audio file are needed"},
      {"unknown option", {"--fast", "model", "a.wav"}, "unknown option '--fast'"},
      {"unknown language", {"--language", "xx", "model", "a.wav"}, "unknown language code 'xx'"},
      {"missing value", {"model", "a.wav", "--json"}, "--json needs a value"},
      {"bad fallback count", {"--temperature-fallback-count", "-1", "model", "a.wav"}, "must be a whole number"},
      {"fallback count with text", {"--temperature-fallback-count", "2x", "model", "a.wav"}, "not '2x'"},
      {"file for several", {"--srt", "out.srt", "model", "a.wav", "b.wav"}, "must be an existing folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandRun run = transcribe(c.args, dir.path());
    EXPECT_EQ(run.status, 2);
    EXPECT_THAT(run.err, HasSubstr(c.message));
    EXPECT_TRUE(run.out.empty());
  }
}

TEST(QuindleTranscribe, AFolderThatHoldsNoModelIsNamed) {
  quindle::testing::TempDir dir;
  const CommandRun run = transcribe({(dir / "nothing").string(), "a.wav"}, dir.path());
  EXPECT_EQ(run.status, 1);
  EXPECT_THAT(run.err, HasSubstr("Model file not found at " + (dir / "nothing/MelSpectrogram.mlmodelc").string()));
}

TEST(QuindleTranscribe, ACheckpointTranscribesEachReadableFile) {
  quindle::testing::TempDir dir;
  auto config = testsupport::smallWhisperConfig();
  config.vocabulary = 51865;
  config.melBins = 80;
  config.sourcePositions = 1500;
  platform::ml::whisper::generateCheckpoint(config, 3, dir / "checkpoint");
  testsupport::writeTokenizerFolder(dir / "checkpoint", {});
  std::vector<float> tone(24000);
  for (std::size_t i = 0; i < tone.size(); ++i)
    tone[i] = 0.3f * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  writeWav(dir / "a.wav", tone);
  writeWav(dir / "c.wav", std::vector<float>(8000, 0.0f));
  fs::create_directories(dir / "out");

  const CommandRun run =
      transcribe({"--language", "en", "--srt", (dir / "out").string(), "--vtt", (dir / "out").string(), "--json",
                  (dir / "out").string(), (dir / "checkpoint").string(), (dir / "a.wav").string(),
                  (dir / "missing.wav").string(), (dir / "c.wav").string()},
                 dir.path());
  EXPECT_EQ(run.status, 1) << "one file failed";
  EXPECT_THAT(run.out, StartsWith((dir / "a.wav").string() + ": "));
  EXPECT_THAT(run.out, HasSubstr("\n" + (dir / "c.wav").string() + ": "));
  EXPECT_EQ(std::count(run.out.begin(), run.out.end(), '\n'), 2) << run.out;
  EXPECT_THAT(run.err, HasSubstr("missing.wav: error: Resource path does not exist"));
  for (const char* name : {"a", "c"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(testsupport::subripProblem(quindle::testing::readFile(dir / "out" / (std::string(name) + ".srt"))), "");
    EXPECT_EQ(testsupport::webvttProblem(quindle::testing::readFile(dir / "out" / (std::string(name) + ".vtt"))), "");
    EXPECT_THAT(quindle::testing::readFile(dir / "out" / (std::string(name) + ".json")), StartsWith("{"));
  }
  EXPECT_FALSE(fs::exists(dir / "out/missing.srt"));
}

TEST(SubtitleFiles, TheChecksRejectBrokenFiles) {
  EXPECT_EQ(
      testsupport::subripProblem("1\n00:00:00,000 --> 00:00:01,500\nHello\n\n2\n00:00:01,500 --> 00:00:02,000\nx\n"),
      "");
  EXPECT_NE(testsupport::subripProblem("2\n00:00:00,000 --> 00:00:01,500\nHello\n"), "");
  EXPECT_NE(testsupport::subripProblem("1\n00:00:02,000 --> 00:00:01,500\nHello\n"), "");
  EXPECT_EQ(testsupport::webvttProblem("WEBVTT\n\n00:01.000 --> 01:00:02.000\nHi\n\n"), "");
  EXPECT_NE(testsupport::webvttProblem("00:01.000 --> 00:02.000\nHi\n"), "");
  EXPECT_NE(testsupport::webvttProblem("WEBVTT\n\n00:01,000 --> 00:02,000\nHi\n"), "");
}

}  // namespace
}  // namespace quindle
