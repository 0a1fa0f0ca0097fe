// The file self-test on a conversation its diarizer tells apart: two held-out German recordings taking
// turns, the first always over a low tone and the second over a high one, with the tone diarizer set (which takes the
// two tones for two voices) and the trained test model in this process. The separation into three people finds a
// speaker 2, and the page saved with names calls that speaker "Testname"; the page saved before has no name.
// (The CI run of the executable has generated diarizer weights, which find one voice only.)
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "app/base/QtScheduler.h"
#include "app/selftest/SelfTests.h"
#include "core/Constants.h"
#include "core/EngineHelper.h"
#include "core/ModelPaths.h"
#include "tests/platform/media/MediaFixtures.h"
#include "tests/support/Fixtures.h"
#include "tests/support/QtTestApp.h"
#include "tests/support/ScopedEnvironment.h"
#include "tests/support/ScriptedSpeechEngine.h"
#include "tests/support/ToneDiarizerModels.h"
#include "tests/support/TrainedModel.h"

namespace quindle::app {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// A turn: the speech over a tone of `hz`, which the tone diarizer hears in every frame and the speech model
// hears through; then a second and a half of silence, which ends the speech model's piece.
void appendTurn(std::vector<float>& out, const std::vector<float>& speech, double hz) {
  for (std::size_t i = 0; i < speech.size(); ++i) {
    const double tone = 0.1 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(i) / 16000);
    out.push_back(static_cast<float>(speech[i] + tone));
  }
  out.resize(out.size() + 24000, 0.0f);
}

std::string after(const std::string& line, const std::string& prefix) {
  return line.starts_with(prefix) ? line.substr(prefix.size()) : std::string();
}

TEST(FileTestTwoVoices, SpeakerTwoIsNamedTestnameOnThePageWithNames) {
  std::string why;
  const auto model = testsupport::TrainedModel::fromEnvironment(why);
  if (!model) QUINDLE_FIXTURE_MISSING() << why;
  std::vector<testsupport::HeldOut> german;
  for (const testsupport::HeldOut& item : model->heldOut()) {
    if (item.language == "de" && item.words > 0) german.push_back(item);
  }
  ASSERT_GE(german.size(), 2u) << "two German held-out recordings";

  testsupport::ModelHome data(std::string(core::Constants::modelName), false);
  model->importInto(core::ModelPaths::modelFolder(std::string(core::Constants::modelName)));
  testsupport::writeToneDiarizerSet(data.root() / "Kelvarra" / "Models");
  // The whole environment: the user's folders in the test's, nothing of the calling shell.
  quindle::testing::ScopedEnvironment env({{"HOME", (data.root() / "home").string()},
                                           {"XDG_DATA_HOME", data.root().string()},
                                           {"LANGUAGE", "de"},
                                           {"XDG_CONFIG_HOME", (data.root() / "config").string()},
                                           {std::string(core::EngineHelper::kTestSeedVariable), "57"}});
  fs::create_directories(data.root() / "home");

  // Six turns, the voices taking turns: fewer hold too few views of each voice to tell them apart.
  const std::vector<float> first = model->audio(german[0]);
  const std::vector<float> second = model->audio(german[1]);
  std::vector<float> samples;
  for (int turn = 0; turn < 6; ++turn) {
    appendTurn(samples, turn % 2 == 0 ? first : second,
               turn % 2 == 0 ? testsupport::kLowToneHz : testsupport::kHighToneHz);
  }
  const fs::path wav = data.root() / "gespraech.wav";
  quindle::testing::media::writeWav(wav, samples, {});

  (void)quindle::testing::qtTestApp();
  QtScheduler scheduler;
  std::vector<std::string> lines;
  const int status = SelfTests::fileTest(scheduler, wav, [&](std::string_view line) { lines.emplace_back(line); });
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  EXPECT_EQ(status, 0);
  ASSERT_EQ(lines.size(), 4u) << all;

  const fs::path plain = after(lines[1], "[filetest] ohne Namen gespeichert: ");
  ASSERT_TRUE(fs::is_regular_file(plain)) << all;
  EXPECT_EQ(slurp(plain).find("Testname"), std::string::npos);

  ASSERT_TRUE(lines[2].starts_with("[filetest] nach Neu trennen (3 Personen): stage=naming ")) << all;
  const auto at = lines[2].find(" speakers=");
  ASSERT_NE(at, std::string::npos) << all;
  EXPECT_GE(std::stoi(lines[2].substr(at + 10)), 2) << all;

  std::string saved = after(lines[3], "[filetest] mit Namen gespeichert: ");
  ASSERT_TRUE(saved.ends_with(" stage=saved")) << all;
  saved.resize(saved.size() - std::string(" stage=saved").size());
  ASSERT_TRUE(fs::is_regular_file(saved)) << all;
  EXPECT_NE(fs::path(saved), plain);
  EXPECT_NE(slurp(saved).find("Testname"), std::string::npos) << all;
}

}  // namespace
}  // namespace quindle::app
