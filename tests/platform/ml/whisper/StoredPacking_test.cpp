// The encoder's packed weights stored in its compiled-model folder and read back by later loads.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/process/ChildProcess.h"
#include "platform/ml/FeatureProvider.h"
#include "platform/ml/Model.h"
#include "platform/ml/PackedCopy.h"
#include "platform/ml/kernels/Int8Linear.h"
#include "platform/ml/kernels/IsaCap.h"
#include "platform/ml/kernels/PackedLinear.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::platform::ml::whisper {
namespace {

namespace fs = std::filesystem;
using testsupport::TempFolder;

const CheckpointConfig kConfig = testsupport::smallWhisperConfig();

// The log lines the copies wrote since the last take().
struct LogLines {
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }
  static void add(std::string_view line) {
    const std::lock_guard lock(mutex());
    lines().emplace_back(line);
  }
  static std::vector<std::string> take() {
    const std::lock_guard lock(mutex());
    return std::exchange(lines(), {});
  }
};

class StoredPacking : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // Only prepared products are stored: the 16-bit form's bf16 ones need AVX-512 bf16 or AMX.
    if (std::string(GetParam()) == "float16" ? !kernels::packedProductsAvailable() : !kernels::int8ProductsAvailable())
      GTEST_SKIP() << "the " << GetParam() << " form's many-row products do not run here";
    setPackedCopyLog(&LogLines::add);
    (void)LogLines::take();
  }
  void TearDown() override { setPackedCopyLog(nullptr); }
};

MultiArray mel() {
  MultiArray m({1, kConfig.melBins, 1, 2 * kConfig.sourcePositions}, DataType::float32);
  for (std::int64_t i = 0; i < m.count(); ++i) m.setValue(i, std::cos(0.21 * static_cast<double>(i)) * 0.8 - 0.2);
  return m;
}

// The encoder loaded from `models` and run once; the model is gone again on return, so the next load shares
// nothing in memory with it.
std::vector<float> encode(const fs::path& models) {
  const auto encoder = loadModel(models / "AudioEncoder.mlmodelc");
  DictionaryFeatureProvider in;
  in.set("melspectrogram_features", mel());
  return encoder->prediction(in)->featureValue("encoder_output_embeds")->toFloats();
}

fs::path copyOf(const fs::path& models) { return models / "AudioEncoder.mlmodelc" / kPackedCopyFileName; }

ino_t inodeOf(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What a load that packs afresh gives, the copy removed first (it is made again).
std::vector<float> freshlyPacked(const fs::path& models) {
  fs::remove(copyOf(models));
  return encode(models);
}

struct Folder {
  TempFolder temp;
  fs::path checkpoint = temp.path() / "checkpoint";
  fs::path models = temp.path() / "models";
  Folder(const std::string& form, std::uint64_t seed) {
    generateCheckpoint(kConfig, seed, checkpoint);
    importCheckpoint(checkpoint, models, form);
  }
};

TEST_P(StoredPacking, TheImportStoresItAndLaterLoadsReadItForTheSameOutputs) {
  Folder f(GetParam(), 7);
  ASSERT_TRUE(fs::exists(copyOf(f.models)));
  const std::vector<float> fresh = freshlyPacked(f.models);
  ASSERT_TRUE(fs::exists(copyOf(f.models)));
  const ino_t stored = inodeOf(copyOf(f.models));
  EXPECT_EQ(encode(f.models), fresh);            // bit for bit
  EXPECT_EQ(inodeOf(copyOf(f.models)), stored);  // read, not made again
  EXPECT_TRUE(LogLines::take().empty());
  // Nothing else in the folder changed: the description and the weights file are as the import left them.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(f.models / "AudioEncoder.mlmodelc")) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST_P(StoredPacking, AReplacedCheckpointIsPackedAgainNotReadStale) {
  struct Case {
    const char* name;
    bool importAgain;  // as a download replacing the model does; else the weights file changes under the copy
  };
  for (const Case c : {Case{"changed under it", false}, Case{"imported again", true}}) {
    SCOPED_TRACE(c.name);
    Folder f(GetParam(), 7);
    const std::vector<float> before = encode(f.models);
    // Another seed: the same shapes, sizes and tensor table, other values.
    generateCheckpoint(kConfig, 8, f.checkpoint);
    if (c.importAgain) importCheckpoint(f.checkpoint, f.models, GetParam());
    (void)LogLines::take();
    const std::vector<float> after = encode(f.models);
    const auto lines = LogLines::take();
    EXPECT_NE(after, before);
    EXPECT_EQ(after, freshlyPacked(f.models));
    // The import made the new copy itself; a copy found stale says so once.
    EXPECT_EQ(lines.size(), c.importAgain ? 0u : 1u);
  }
}

TEST_P(StoredPacking, ATruncatedOrCorruptCopyIsPackedAgainWithOneLogLine) {
  struct Case {
    const char* name;
    void (*damage)(std::string&);
  };
  const Case cases[] = {
      {"truncated", [](std::string& b) { b.resize(b.size() - 1000); }},
      {"cut inside its header", [](std::string& b) { b.resize(40); }},
      {"a bit flipped in a weight",
       [](std::string& b) { b[b.size() / 2] = static_cast<char>(b[b.size() / 2] ^ 0x10); }},
      {"a bit flipped in the header", [](std::string& b) { b[60] = static_cast<char>(b[60] ^ 1); }},
  };
  Folder f(GetParam(), 7);
  const std::vector<float> fresh = freshlyPacked(f.models);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = files::readFile(copyOf(f.models));
    c.damage(bytes);
    std::ofstream(copyOf(f.models), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    (void)LogLines::take();
    EXPECT_EQ(encode(f.models), fresh);
    const auto lines = LogLines::take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(copyOf(f.models).string()), std::string::npos) << lines[0];
    // Made again whole: the next load reads it without a word.
    EXPECT_EQ(encode(f.models), fresh);
    EXPECT_TRUE(LogLines::take().empty());
  }
}

// Run by the test below in a process of its own: loads the encoder of $QUINDLE_PACKED_MODELS and writes its
// output to $QUINDLE_PACKED_OUTPUT. Disabled, so that a run of the program leaves it out rather than
// reporting it skipped.
TEST(StoredPackingChild, DISABLED_LoadsAndWritesTheEncoderOutput) {
  const char* models = std::getenv("QUINDLE_PACKED_MODELS");
  const char* output = std::getenv("QUINDLE_PACKED_OUTPUT");
  if (models == nullptr || output == nullptr)
    GTEST_SKIP() << "run by StoredPacking.TwoProcessesLoadingAtOnceBothComeUp";
  const std::vector<float> out = encode(models);
  files::writeFileAtomically(output,
                             std::string(reinterpret_cast<const char*>(out.data()), out.size() * sizeof(float)));
}

// This test program in a process of its own, loading the encoder of `models` (StoredPackingChild), with
// `extra` added to its environment.
process::ChildProcess loadInAChild(const fs::path& models, const fs::path& output, const std::string& extra = "") {
  process::SpawnOptions options;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (extra.empty() || std::string_view(*e).rfind(extra.substr(0, extra.find('=') + 1), 0) != 0) env.emplace_back(*e);
  env.push_back("QUINDLE_PACKED_MODELS=" + models.string());
  env.push_back("QUINDLE_PACKED_OUTPUT=" + output.string());
  if (!extra.empty()) env.push_back(extra);
  options.environment = env;
  return process::ChildProcess::spawn(fs::read_symlink("/proc/self/exe").string(),
                                      {"--gtest_also_run_disabled_tests", "--gtest_filter=StoredPackingChild.*"},
                                      options);
}

TEST_P(StoredPacking, TwoProcessesLoadingAtOnceBothComeUp) {
  Folder f(GetParam(), 7);
  const std::vector<float> fresh = freshlyPacked(f.models);
  const std::string want(reinterpret_cast<const char*>(fresh.data()), fresh.size() * sizeof(float));
  // Both find no copy, pack, and store theirs; neither may read the other's half-written one.
  fs::remove(copyOf(f.models));
  std::vector<process::ChildProcess> children;
  for (int i = 0; i < 2; ++i) children.push_back(loadInAChild(f.models, f.temp.path() / ("out" + std::to_string(i))));
  for (int i = 0; i < 2; ++i) {
    children[static_cast<std::size_t>(i)].closeStdin();
    EXPECT_TRUE(children[static_cast<std::size_t>(i)].wait().success()) << i;
    EXPECT_EQ(files::readFile(f.temp.path() / ("out" + std::to_string(i))), want) << i;
  }
  // One of the two copies stands, whole, and no temporary file is left.
  (void)LogLines::take();
  EXPECT_EQ(encode(f.models), fresh);
  EXPECT_TRUE(LogLines::take().empty());
  for (const auto& e : fs::directory_iterator(f.models / "AudioEncoder.mlmodelc"))
    EXPECT_EQ(e.path().string().find("partial"), std::string::npos) << e.path();
}

// A copy packed under one instruction-set cap is made again under another, whose products may lay their
// weights out otherwise, and then again for the first. Only the 8-bit form: under the AVX2 cap the 16-bit
// form has no prepared products to store.
class StoredPackingAcrossCaps : public StoredPacking {};

TEST_P(StoredPackingAcrossCaps, ACopyMadeUnderAnotherInstructionSetCapIsMadeAgain) {
  if (kernels::isaCap().level == kernels::IsaLevel::avx2) GTEST_SKIP() << "the cap is AVX2 already";
  Folder f(GetParam(), 7);
  const std::vector<float> fresh = freshlyPacked(f.models);
  auto child = loadInAChild(f.models, f.temp.path() / "out", "QUINDLE_MAX_ISA=avx2");
  child.closeStdin();
  ASSERT_TRUE(child.wait().success());
  (void)LogLines::take();
  EXPECT_EQ(encode(f.models), fresh);
  const auto lines = LogLines::take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("another build or processor"), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(Forms, StoredPacking, ::testing::Values("float16", "int8"));
INSTANTIATE_TEST_SUITE_P(Forms, StoredPackingAcrossCaps, ::testing::Values("int8"));

}  // namespace
}  // namespace quindle::platform::ml::whisper
