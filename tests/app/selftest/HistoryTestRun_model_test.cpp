// The history self-test as CI runs it: the real executable on a history root holding an old-layout
// history file of two entries and a kept recording made from held-out recordings of the trained test
// model, which the application uses as its speech model. Every check passes, the status is 0, and the
// root is left with an empty history and the two export files.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/Constants.h"
#include "core/EngineHelper.h"
#include "core/ModelPaths.h"
#include "platform/media/PcmBuffer.h"
#include "platform/media/write/AudioFileWriter.h"
#include "tests/app/AppProcess.h"
#include "tests/support/Fixtures.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TrainedModel.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;

constexpr const char* kOldHistory = R"([
  {"id": "2F1B7C1E-4E0B-4B55-9F58-1B1D6C0A1001", "date": 757000000, "text": "Ein älteres Diktat."},
  {"id": "2F1B7C1E-4E0B-4B55-9F58-1B1D6C0A1002", "date": 756000000, "text": "Das erste Diktat überhaupt."}
])";

std::vector<std::string> runToEnd(const testsupport::AppHome& home, const std::map<std::string, std::string>& extra,
                                  int& status) {
  platform::process::SpawnOptions options;
  options.pipeStdin = false;
  options.environment = home.environment(extra);
  auto child = platform::process::ChildProcess::spawn(QUINDLE_EXECUTABLE, {}, options);
  std::string out;
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::read(child.stdoutFd(), buffer, sizeof buffer);
    if (n <= 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  const auto exit = testsupport::waitForExit(child, std::chrono::seconds(60));
  status = exit && exit->exited ? exit->code : -1;
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(HistoryTestRun, AllNineChecksPassOnAnOldHistoryWithAKeptRecording) {
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  if (!model) QUINDLE_FIXTURE_MISSING() << why;
  // The application's spoken language is German until the settings say otherwise: the three German
  // recordings with the most words, a second apart. The small model decodes German into repeated words,
  // which the engine decodes again at rising temperatures, sampling: the seed makes the text repeat from
  // run to run, and ten seconds of speech make a text well beyond the check's 20 characters.
  std::vector<testsupport::HeldOut> german;
  for (const testsupport::HeldOut& item : model->heldOut()) {
    if (item.language == "de" && item.words > 0) german.push_back(item);
  }
  ASSERT_GE(german.size(), 3u) << "three German held-out recordings";
  std::partial_sort(german.begin(), german.begin() + 3, german.end(),
                    [](const auto& a, const auto& b) { return a.words > b.words; });

  quindle::testing::TempFolder folder{"historytest_run"};
  testsupport::AppHome home(folder / "home");
  {
    quindle::testing::ScopedEnvironment data({{"XDG_DATA_HOME", (folder / "home" / "data").string()}});
    model->importInto(core::ModelPaths::modelFolder(std::string(core::Constants::modelName)));
  }
  const fs::path root = folder / "root";
  fs::create_directories(root / "Aufnahmen");
  std::ofstream(root / "history.json") << kOldHistory;
  std::vector<float> samples;
  for (std::size_t i = 0; i < 3; ++i) {
    if (i > 0) samples.resize(samples.size() + 16000, 0.0f);
    const std::vector<float> part = model->audio(german[i]);
    samples.insert(samples.end(), part.begin(), part.end());
  }
  auto buffer = platform::media::PcmBuffer::make({16000, 1}, samples.size());
  ASSERT_TRUE(buffer);
  std::copy(samples.begin(), samples.end(), buffer->channel(0).begin());
  buffer->setFrameLength(samples.size());
  platform::media::writeAudioFile(root / "Aufnahmen" / "kept.caf", *buffer);

  const fs::path suppressions = folder / "lsan.supp";
  std::ofstream(suppressions) << "leak:libfontconfig.so\n";
  int status = -1;
  const std::vector<std::string> lines = runToEnd(home,
                                                  {{"TARNWICK_HISTORYTEST", "1"},
                                                   {std::string(core::EngineHelper::kTestSeedVariable), "7"},
                                                   {"TARNWICK_HISTORY_ROOT", root.string()},
                                                   {"LSAN_OPTIONS", "suppressions=" + suppressions.string()}},
                                                  status);
  std::string text;
  for (const std::string& l : lines) text += l + "\n";
  EXPECT_EQ(status, 0) << text;
  ASSERT_EQ(lines.size(), 10u) << text;
  for (std::size_t i = 0; i < 9; ++i) EXPECT_TRUE(lines[i].starts_with("[historytest] ok: ")) << lines[i];
  EXPECT_EQ(lines[9], "[historytest] ALLES OK");
  // The converted recording's text is quoted in its check.
  EXPECT_TRUE(lines[5].starts_with("[historytest] ok: verworfene Aufnahme nachträglich umgewandelt: «")) << lines[5];
  EXPECT_GT(lines[5].size(), std::string("[historytest] ok: verworfene Aufnahme nachträglich umgewandelt: «…»").size());

  std::ifstream history(root / "history.json");
  const std::string left{std::istreambuf_iterator<char>(history), {}};
  EXPECT_EQ(left.find('{'), std::string::npos) << left;
  std::vector<std::string> exports;
  for (const auto& e : fs::directory_iterator(root / "Downloads-Test")) exports.push_back(e.path().filename());
  std::sort(exports.begin(), exports.end());
  EXPECT_EQ(exports, (std::vector<std::string>{"alle.txt", "einzeln.txt"}));
}

}  // namespace
}  // namespace quindle::app
