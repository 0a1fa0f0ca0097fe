// The transcribe command on the trained checkpoint, as a user runs it on the checkpoint's own folder: every
// held-out recording is transcribed in one run (the language detected, greedy decoding as the reference
// decoder did it), the word error rate is compared with the one the checkpoint's reference decoder reached
// on the same files, and the subtitle files must be valid.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <map>

#include "tests/support/Fixtures.h"
#include "tests/support/SubtitleFiles.h"
#include "tests/support/TrainedModel.h"
#include "tests/support/hub/TempDir.h"

namespace quindle {
namespace {

namespace fs = std::filesystem;

std::string quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

TEST(QuindleTranscribeTrained, HeldOutRecordingsAreTranscribedAsWellAsByTheReference) {
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  if (!model) QUINDLE_FIXTURE_MISSING() << why;
  const auto items = model->heldOut();
  ASSERT_FALSE(items.empty());

  quindle::testing::TempDir out;
  // Greedy decoding without fallback, as the reference decoded, so that the figure is reproducible.
  std::string command = quote(QUINDLE_TRANSCRIBE) + " --temperature-fallback-count 0 --srt " +
                        quote(out.path().string()) + " --vtt " + quote(out.path().string()) + " " +
                        quote(model->root().string());
  for (const auto& item : items) command += " " + quote((model->root() / "test" / item.file).string());
  command += " 2>" + quote((out / "stderr.txt").string());
  FILE* pipe = ::popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string printed;
  std::array<char, 4096> buffer{};
  while (const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) printed.append(buffer.data(), n);
  const int status = ::pclose(pipe);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0) << quindle::testing::readFile(out / "stderr.txt");

  // "<path>: <text>" per line.
  std::map<std::string, std::string> texts;
  std::size_t begin = 0;
  for (std::size_t end; (end = printed.find('\n', begin)) != std::string::npos; begin = end + 1) {
    const std::string line = printed.substr(begin, end - begin);
    const auto colon = line.find(": ");
    if (colon == std::string::npos) continue;
    texts[fs::path(line.substr(0, colon)).filename().string()] = line.substr(colon + 2);
  }

  int errors = 0;
  int referenceErrors = 0;
  int words = 0;
  for (const auto& item : items) {
    SCOPED_TRACE(item.file);
    ASSERT_TRUE(texts.contains(item.file)) << "no line for the file";
    errors += testsupport::wordErrors(item.text, texts[item.file]);
    referenceErrors += item.referenceWordErrors;
    words += item.words;
    const std::string stem = fs::path(item.file).stem().string();
    EXPECT_EQ(testsupport::subripProblem(quindle::testing::readFile(out / (stem + ".srt"))), "");
    EXPECT_EQ(testsupport::webvttProblem(quindle::testing::readFile(out / (stem + ".vtt"))), "");
  }
  const double wer = 100.0 * errors / words;
  const double referenceWer = 100.0 * referenceErrors / words;
  std::printf("word error rate over %zu files: %.1f %% (reference decoder: %.1f %%)\n", items.size(), wer,
              referenceWer);
  RecordProperty("wer", std::to_string(wer));
  RecordProperty("reference_wer", std::to_string(referenceWer));
  EXPECT_LE(wer, referenceWer + 5.0);
}

}  // namespace
}  // namespace quindle
