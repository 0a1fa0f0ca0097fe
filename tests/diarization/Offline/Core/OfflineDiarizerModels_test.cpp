/*
 * Checks how the offline diarizer's models and its psi vector get from disk into memory. The psi
 * tests write small JSON files into a temporary folder and read them back through loadPLDAPsi,
 * covering search order, decoding and error texts. The fixture tests load a tiny model set from a
 * cache folder while the model registry points at a loopback hub, so the hub's request list shows
 * whether a load needed a download. The registry's base URL and the offline flag are process-wide,
 * which is why the fixture sets and resets them around each test.
 */
#include "diarization/Offline/Core/OfflineDiarizerModels.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>

#include <nlohmann/json.hpp>

#include "diarization/Offline/Core/OfflineDiarizationError.h"
#include "models/Download/HFClient.h"
#include "models/Download/ModelCache.h"
#include "models/ModelRegistry.h"
#include "platform/foundation/json/Json.h"
#include "platform/ml/diarizer/DiarizerGenerator.h"
#include "tests/support/CommunityCheckpoint.h"
#include "tests/support/DiarizerModelSet.h"
#include "tests/support/Fixtures.h"
#include "tests/support/hub/LogCapture.h"
#include "tests/support/hub/LoopbackHub.h"
#include "tests/support/hub/ScopedEnv.h"
#include "tests/support/hub/TempDir.h"

namespace quindle::diarization {
namespace {

namespace fs = std::filesystem;
using models::AppLogger;
using platform::ml::ComputeUnits;
using quindle::testing::LoopbackHub;

// Builds a parameter file whose psi values are 1, 2, 3 and so on, so a test can tell from a value
// where it stood. Bytes beyond the last whole float stay zero: 514 bytes give 128 floats and 2
// spare bytes. memcpy writes the host's byte order, so the helper matches the expected
// little-endian layout on little-endian machines only.
std::string psiFile(std::size_t bytes, bool lineBreaks = false) {
  std::vector<std::uint8_t> raw(bytes);
  for (std::size_t i = 0; i + 4 <= bytes; i += 4) {
    const float v = static_cast<float>(i / 4 + 1);
    std::memcpy(raw.data() + i, &v, 4);
  }
  std::string text = platform::ml::diarizer::base64(raw);
  // Each inserted newline shifts the rest by one, so a step of 61 leaves lines of 60 symbols.
  if (lineBreaks)
    for (std::size_t at = 60; at < text.size(); at += 61) text.insert(at, "\n");
  return nlohmann::json{{"tensors", {{"psi", {{"data_base64", text}}}}}, {"other", 1}}.dump();
}

// The files are added from the lowest search priority to the highest, and none is removed. Each
// has a different length (2, 3, then 128 values), so the size alone shows which one was read: the
// folder itself wins over speaker-diarization, which wins over speaker-diarization-offline. The
// last file also proves that line breaks inside the base64 text are tolerated.
TEST(OfflineDiarizerModels, PsiIsTheFirstFileFoundDecodedAsLittleEndianFloats) {
  testing::TempDir dir;
  testing::writeFile(dir / "speaker-diarization-offline" / "plda-parameters.json", psiFile(8));
  EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir.path()), (std::vector<double>{1, 2}));
  testing::writeFile(dir / "speaker-diarization" / "plda-parameters.json", psiFile(12));
  EXPECT_EQ(OfflineDiarizerModels::loadPLDAPsi(dir.path()).size(), 3u);
  testing::writeFile(dir / "plda-parameters.json", psiFile(514, true));
  const auto psi = OfflineDiarizerModels::loadPLDAPsi(dir.path());
  ASSERT_EQ(psi.size(), 128u);  // the last 2 of 514 bytes are ignored
  EXPECT_EQ(psi[127], 128.0);
}

// Two failures are kept apart. Three bytes decode properly but hold no whole 4-byte float, so the
// tensor counts as empty. A missing or wrongly typed entry, or base64 that cannot be decoded,
// gives the decode error; in "AAAAA" the fifth symbol carries just 6 bits, too few for a byte.
TEST(OfflineDiarizerModels, BadPsiFilesSayWhatIsWrong) {
  struct Case {
    const char* name;
    std::string text;
    std::string detail;
  };
  const Case cases[] = {
      {"three bytes", psiFile(3), "PLDA psi tensor is empty"},
      {"no psi", R"({"tensors": {"mu": {"data_base64": "AAAA"}}})", "Failed to decode PLDA psi parameters"},
      {"a number", R"({"tensors": {"psi": {"data_base64": 5}}})", "Failed to decode PLDA psi parameters"},
      {"tensors not an object", R"({"tensors": []})", "Failed to decode PLDA psi parameters"},
      {"a lone symbol", R"({"tensors": {"psi": {"data_base64": "AAAAA"}}})", "Failed to decode PLDA psi parameters"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    testing::writeFile(dir / "plda-parameters.json", c.text);
    try {
      (void)OfflineDiarizerModels::loadPLDAPsi(dir.path());
      ADD_FAILURE() << "read";
    } catch (const OfflineDiarizationError& e) {
      EXPECT_EQ(e.errorCase(), OfflineDiarizationError::Case::processingFailed);
      EXPECT_EQ(e.detail(), c.detail);
    }
  }
  testing::TempDir dir;
  try {
    (void)OfflineDiarizerModels::loadPLDAPsi(dir.path());
    ADD_FAILURE() << "read";
  } catch (const OfflineDiarizationError& e) {
    EXPECT_EQ(e.detail(), "PLDA parameters file not found in " + dir.path().string());
  }
  // Text that is not JSON at all fails in the parser, so the parser's own error type comes out
  // instead of an OfflineDiarizationError.
  testing::writeFile(dir / "plda-parameters.json", "not json");
  EXPECT_THROW((void)OfflineDiarizerModels::loadPLDAPsi(dir.path()), platform::json::DecodingError);
}

class OfflineDiarizerModelsLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tokens from the developer's shell would otherwise be visible to the code under test and make
    // its behaviour depend on the machine.
    env_.unset("HF_TOKEN").unset("HUGGING_FACE_HUB_TOKEN").unset("HUGGINGFACEHUB_API_TOKEN");
    ModelRegistryBase();
  }
  // Runs before the members are destroyed, so the registry stops naming the hub's address while
  // the hub still exists.
  void TearDown() override {
    models::ModelRegistry::setBaseURL(std::nullopt);
    models::HFClient::setOfflineMode(false);
  }
  void ModelRegistryBase() { models::ModelRegistry::setBaseURL(hub_.baseURL()); }
  // Loads from the fixture's folder with stderr captured, which keeps the load's output out of the
  // test log. GoogleTest allows one stderr capture at a time, so both the normal and the throwing
  // path must end it; a capture left open would abort the next test that starts one.
  OfflineDiarizerModels load(const std::optional<platform::ml::ModelConfiguration>& c = std::nullopt,
                             const models::ProgressHandler& progress = {}) {
    ::testing::internal::CaptureStderr();
    try {
      auto m = OfflineDiarizerModels::load(dir_.path(), c, progress);
      ::testing::internal::GetCapturedStderr();
      return m;
    } catch (...) {
      ::testing::internal::GetCapturedStderr();
      throw;
    }
  }
  testing::ScopedEnv env_;
  testing::TempDir dir_;
  LoopbackHub hub_;
  testing::LogCapture log_;
};

TEST_F(OfflineDiarizerModelsLoad, ACachedSetLoadsWithoutNetworkAndSaysHowItRuns) {
  testsupport::writeTinyDiarizerSet(dir_.path());
  std::mutex m;
  std::vector<models::DownloadProgress> progress;
  platform::ml::ModelConfiguration c;
  c.computeUnits = ComputeUnits::cpuAndNeuralEngine;
  const auto set = load(c, [&](const models::DownloadProgress& p) {
    // The lock keeps the vector intact should reports arrive from more than one thread.
    std::lock_guard lock(m);
    progress.push_back(p);
  });
  EXPECT_TRUE(hub_.requests().empty());
  EXPECT_EQ(set.segmentationModel->computeUnits(), ComputeUnits::cpuAndNeuralEngine);
  EXPECT_EQ(set.fbankModel->computeUnits(), ComputeUnits::cpuOnly);
  EXPECT_EQ(set.pldaPsi.size(), 128u);
  for (double v : set.pldaPsi) EXPECT_GT(v, 0);
  EXPECT_GT(set.compilationDuration, 0);
  // Two runs from 0.5 to 1.0: three models, then the filter bank.
  std::vector<double> fractions;
  for (const auto& p : progress) fractions.push_back(p.fractionCompleted);
  // Each run reports its models plus two: 3 + 2 = 5 entries at indexes 0 to 4, then 1 + 2 = 3
  // entries at indexes 5 to 7. The fraction therefore falls back from 1.0 to 0.5 between the runs.
  ASSERT_EQ(fractions.size(), 8u);
  EXPECT_EQ(fractions[0], 0.5);
  EXPECT_EQ(fractions[4], 1.0);
  EXPECT_EQ(fractions[5], 0.5);
  EXPECT_EQ(fractions[7], 1.0);
  const auto info = log_.messages(AppLogger::Level::info, "OfflineDiarizerModels");
  ASSERT_EQ(info.size(), 2u);
  EXPECT_EQ(info[0], "Loading offline diarization models from " + dir_.path().string());
  // rfind with position 0 is a prefix test. The compile time in the middle of the line varies, so
  // only the text on either side of it is compared.
  EXPECT_EQ(info[1].rfind("Offline diarization models ready (compile: ", 0), 0u);
  EXPECT_NE(info[1].find("s, computeUnits: segmentation/embedding/plda=.cpuAndNeuralEngine, fbank=.cpuOnly)"),
            std::string::npos)
      << info[1];
}

TEST_F(OfflineDiarizerModelsLoad, APurgeInTheFilterBankGroupLeavesTheFirstGroupWorking) {
  // The hub holds the diarizer's checkpoint; the download after the purge imports it.
  std::string why;
  const auto fixture = testsupport::CommunityCheckpoint::folder(why);
  // This has to leave the test, because the lines below dereference the fixture.
  if (!fixture) QUINDLE_FIXTURE_MISSING() << why;
  testing::TempDir served;
  const fs::path source = served.path() / "community-1";
  testsupport::CommunityCheckpoint::install(*fixture, source, testsupport::CommunityCheckpoint::randomPlda(4));
  hub_.addRepoFromFolder(models::Repo::diarizer.remotePath(), models::Repo::diarizer.revision(), source.string());
  const auto cache = testsupport::writeTinyDiarizerSet(dir_.path());
  // Only the filter bank is damaged, so the three models of the first group load before the
  // failure triggers the purge and the download.
  testing::writeFile(cache / "FBank.mlmodelc" / "coremldata.bin", "{ broken");
  const auto set = load();
  // The first group's weights were mapped from files the purge deleted; the mappings still hold them.
  EXPECT_FALSE(hub_.resolveRequests().empty());
  platform::ml::DictionaryFeatureProvider audio;
  audio.set("audio", platform::ml::MultiArray({1, 1, 160000}, platform::ml::DataType::float32));
  EXPECT_EQ(set.segmentationModel->prediction(audio)->featureValue("segments")->shape(), (std::vector<int>{1, 589, 7}));
  // The outputs are chained, filter bank to embedding to rho, so that each loaded model really
  // runs after the purge. Only shapes are compared at the ends of the chain.
  const auto fbank = *set.fbankModel->prediction(audio)->featureValue("fbank_features");
  platform::ml::DictionaryFeatureProvider embed;
  embed.set("fbank_features", fbank);
  embed.set("weights", platform::ml::MultiArray({1, 589}, platform::ml::DataType::float32));
  const auto e = *set.embeddingModel->prediction(embed)->featureValue("embedding");
  platform::ml::DictionaryFeatureProvider plda;
  plda.set("embeddings", e);
  EXPECT_EQ(set.pldaRhoModel->prediction(plda)->featureValue("rho")->shape(), (std::vector<int>{1, 128}));
}

}  // namespace
}  // namespace quindle::diarization
