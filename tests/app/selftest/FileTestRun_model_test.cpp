// The file self-test as CI runs it: the real executable converts a recording of two held-out German
// recordings one after the other with the trained test model as its speech model and a generated diarizer
// model set (random weights: it may find one voice only), saves the page without names, separates again
// asking for three people, names speaker 2 "Testname" when there is one, and saves the page with names.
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
#include "core/ModelPaths.h"
#include "platform/media/PcmBuffer.h"
#include "platform/media/write/AudioFileWriter.h"
#include "tests/app/AppProcess.h"
#include "tests/support/DiarizerModelSet.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TrainedModel.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

TEST(FileTestRun, APageWithoutNamesThenAfterASeparationIntoThreeAPageWithTheName) {
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  if (!model) GTEST_SKIP() << why;
  std::vector<testsupport::HeldOut> german;
  for (const testsupport::HeldOut& item : model->heldOut()) {
    if (item.language == "de" && item.words > 0) german.push_back(item);
  }
  ASSERT_GE(german.size(), 2u) << "two German held-out recordings";
  std::sort(german.begin(), german.end(), [](const auto& a, const auto& b) { return a.words > b.words; });

  quindle::testing::TempFolder folder{"filetest_run"};
  testsupport::AppHome home(folder / "home");
  const fs::path data = folder / "home" / "data";
  {
    quindle::testing::ScopedEnvironment env({{"XDG_DATA_HOME", data.string()}});
    model->importInto(core::ModelPaths::modelFolder(std::string(core::Constants::modelName)));
  }
  testsupport::writeTinyDiarizerSet(data / "Kelvarra" / "Models");

  // The two recordings with a second of silence between them.
  std::vector<float> samples = model->audio(german[0]);
  samples.resize(samples.size() + 16000, 0.0f);
  const std::vector<float> second = model->audio(german[1]);
  samples.insert(samples.end(), second.begin(), second.end());
  auto buffer = platform::media::PcmBuffer::make({16000, 1}, samples.size());
  ASSERT_TRUE(buffer);
  std::copy(samples.begin(), samples.end(), buffer->channel(0).begin());
  buffer->setFrameLength(samples.size());
  const fs::path wav = folder / "gespraech.wav";
  platform::media::writeAudioFile(wav, *buffer);

  const fs::path suppressions = folder / "lsan.supp";
  std::ofstream(suppressions) << "leak:libfontconfig.so\n";
  platform::process::SpawnOptions options;
  options.pipeStdin = false;
  options.environment = home.environment({{"TARNWICK_FILETEST", wav.string()},
                                          {"TARNWICK_PAGES_ROOT", (folder / "pages").string()},
                                          {"LSAN_OPTIONS", "suppressions=" + suppressions.string()}});
  auto child = platform::process::ChildProcess::spawn(QUINDLE_EXECUTABLE, {}, options);
  std::string out;
  char chunk[4096];
  for (ssize_t n; (n = ::read(child.stdoutFd(), chunk, sizeof chunk)) > 0;)
    out.append(chunk, static_cast<std::size_t>(n));
  const auto status = testsupport::waitForExit(child, std::chrono::seconds(60));
  std::vector<std::string> lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_TRUE(status && status->exited) << out;
  EXPECT_EQ(status->code, 0) << out;
  ASSERT_EQ(lines.size(), 4u) << out << home.tail();

  EXPECT_TRUE(lines[0].starts_with("[filetest] nach Umwandlung: stage=naming ")) << lines[0];
  const std::string withoutPrefix = "[filetest] ohne Namen gespeichert: ";
  ASSERT_TRUE(lines[1].starts_with(withoutPrefix)) << lines[1];
  const fs::path plain = lines[1].substr(withoutPrefix.size());
  ASSERT_TRUE(fs::is_regular_file(plain)) << plain;
  EXPECT_EQ(slurp(plain).find("Testname"), std::string::npos);

  EXPECT_TRUE(lines[2].starts_with("[filetest] nach Neu trennen (3 Personen): stage=naming ")) << lines[2];
  // The generated diarizer's weights are random: how many people it finds is its own; the names list
  // always has one name per speaker, and speaker 2's name is the test's whenever there is a speaker 2.
  const auto at = lines[2].find(" speakers=");
  ASSERT_NE(at, std::string::npos) << lines[2];
  const int speakers = std::stoi(lines[2].substr(at + 10));
  EXPECT_GE(speakers, 1);
  EXPECT_LE(speakers, 3);

  const std::string withPrefix = "[filetest] mit Namen gespeichert: ";
  ASSERT_TRUE(lines[3].starts_with(withPrefix)) << lines[3];
  ASSERT_TRUE(lines[3].ends_with(" stage=saved")) << lines[3];
  const fs::path named = lines[3].substr(withPrefix.size(), lines[3].size() - withPrefix.size() - 12);
  ASSERT_TRUE(fs::is_regular_file(named)) << named;
  EXPECT_NE(named, plain);
  EXPECT_EQ(slurp(named).find("Testname") != std::string::npos, speakers >= 2) << speakers << " speakers";
}

}  // namespace
}  // namespace quindle::app
