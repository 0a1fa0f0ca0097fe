// The prepared weights stored in a compiled-model folder and read back by later loads: the encoder's packed
// products, and the 8-bit decoder's quantized matrices.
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

struct Network {
  const char* model;
  const char* form;
  friend void PrintTo(const Network& n, std::ostream* os) { *os << n.model << " " << n.form; }
};

class StoredPacking : public ::testing::TestWithParam<Network> {
 protected:
  void SetUp() override {
    // Only prepared products are stored: the 16-bit form's bf16 ones need AVX-512 bf16 or AMX. The 8-bit
    // decoder's matrices are quantized everywhere.
    const std::string form = GetParam().form;
    if (model() == "AudioEncoder.mlmodelc" &&
        (form == "float16" ? !kernels::packedProductsAvailable() : !kernels::int8ProductsAvailable()))
      GTEST_SKIP() << "the " << form << " form's many-row products do not run here";
    setPackedCopyLog(&LogLines::add);
    (void)LogLines::take();
  }
  void TearDown() override { setPackedCopyLog(nullptr); }
  static std::string model() { return GetParam().model; }
  static std::string form() { return GetParam().form; }
};

MultiArray mel() {
  MultiArray m({1, kConfig.melBins, 1, 2 * kConfig.sourcePositions}, DataType::float32);
  for (std::int64_t i = 0; i < m.count(); ++i) m.setValue(i, std::cos(0.21 * static_cast<double>(i)) * 0.8 - 0.2);
  return m;
}

MultiArray encoderOutput() {
  MultiArray e({1, kConfig.dModel, 1, kConfig.sourcePositions}, DataType::float16);
  for (std::int64_t i = 0; i < e.count(); ++i) e.setValue(i, std::sin(0.13 * static_cast<double>(i)));
  return e;
}

// The network `model` of `models` loaded and run once: the encoder's output, or the decoder's logits after
// two steps. The model is gone again on return, so the next load shares nothing in memory with it.
std::vector<float> outputOf(const fs::path& models, const std::string& model) {
  const auto network = loadModel(models / model);
  if (network->modelDescription().architecture == "whisper-encoder") {
    DictionaryFeatureProvider in;
    in.set("melspectrogram_features", mel());
    return network->prediction(in)->featureValue("encoder_output_embeds")->toFloats();
  }
  testsupport::DecoderState state(kConfig.decoderLayers * kConfig.dModel, 224);
  const MultiArray encoder = encoderOutput();
  (void)state.step(*network, 7, 0, encoder);
  return state.step(*network, 11, 1, encoder)->featureValue("logits")->toFloats();
}

fs::path copyOf(const fs::path& models, const std::string& model) { return models / model / kPackedCopyFileName; }

ino_t inodeOf(const fs::path& file) {
  struct stat st {};
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

// What a load that prepares the weights afresh gives, the copy removed first (it is made again).
std::vector<float> freshlyPacked(const fs::path& models, const std::string& model) {
  fs::remove(copyOf(models, model));
  return outputOf(models, model);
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
  Folder f(form(), 7);
  ASSERT_TRUE(fs::exists(copyOf(f.models, model())));
  const std::vector<float> fresh = freshlyPacked(f.models, model());
  ASSERT_TRUE(fs::exists(copyOf(f.models, model())));
  const ino_t stored = inodeOf(copyOf(f.models, model()));
  EXPECT_EQ(outputOf(f.models, model()), fresh);          // bit for bit
  EXPECT_EQ(inodeOf(copyOf(f.models, model())), stored);  // read, not made again
  EXPECT_TRUE(LogLines::take().empty());
  // Nothing else in the folder changed: the description and the weights file are as the import left them.
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(f.models / model())) ++entries;
  EXPECT_EQ(entries, 2u);
}

TEST_P(StoredPacking, AReplacedCheckpointIsPackedAgainNotReadStale) {
  struct Case {
    const char* name;
    bool importAgain;  // as a download replacing the model does; else the weights file changes under the copy
  };
  for (const Case c : {Case{"changed under it", false}, Case{"imported again", true}}) {
    SCOPED_TRACE(c.name);
    Folder f(form(), 7);
    const std::vector<float> before = outputOf(f.models, model());
    // Another seed: the same shapes, sizes and tensor table, other values.
    generateCheckpoint(kConfig, 8, f.checkpoint);
    if (c.importAgain) importCheckpoint(f.checkpoint, f.models, form());
    (void)LogLines::take();
    const std::vector<float> after = outputOf(f.models, model());
    const auto lines = LogLines::take();
    EXPECT_NE(after, before);
    EXPECT_EQ(after, freshlyPacked(f.models, model()));
    // The import made the new copy itself; a copy found stale says so once.
    EXPECT_EQ(lines.size(), c.importAgain ? 0u : 1u);
  }
}

// A loaded network uses its stored copy where the file is mapped; a new import replacing the copy (and the
// checkpoint) under it changes nothing for it, and the next load takes the new one.
TEST_P(StoredPacking, ALoadedNetworkKeepsItsOutputsWhileItsCopyIsReplaced) {
  Folder f(form(), 7);
  const std::vector<float> before = freshlyPacked(f.models, model());
  const auto held = loadModel(f.models / model());
  generateCheckpoint(kConfig, 8, f.checkpoint);
  importCheckpoint(f.checkpoint, f.models, form());
  const std::vector<float> replaced = outputOf(f.models, model());
  EXPECT_NE(replaced, before);
  if (held->modelDescription().architecture == "whisper-encoder") {
    DictionaryFeatureProvider in;
    in.set("melspectrogram_features", mel());
    EXPECT_EQ(held->prediction(in)->featureValue("encoder_output_embeds")->toFloats(), before);
  }
}

// Where the middle byte of the copy's largest section lies in its file (sections start on the alignment;
// the zeros between them are no weight's).
std::size_t middleOfLargestSection(const std::string& copy) {
  std::string error;
  const auto parsed = parsePackedCopyHeader(std::as_bytes(std::span(copy.data(), copy.size())), error);
  EXPECT_TRUE(parsed) << error;
  if (!parsed) return copy.size() / 2;
  std::size_t at = parsed->bytes, largest = 0, middle = 0;
  for (const auto& entry : parsed->header.entries)
    for (const PackedSection& s : entry) {
      at = (at + kPackedSectionAlignment - 1) / kPackedSectionAlignment * kPackedSectionAlignment;
      if (s.bytes > largest) {
        largest = s.bytes;
        middle = at + s.bytes / 2;
      }
      at += s.bytes;
    }
  return middle;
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
       [](std::string& b) {
         const std::size_t at = middleOfLargestSection(b);
         b[at] = static_cast<char>(b[at] ^ 0x10);
       }},
      {"a bit flipped in the header", [](std::string& b) { b[60] = static_cast<char>(b[60] ^ 1); }},
  };
  Folder f(form(), 7);
  const std::vector<float> fresh = freshlyPacked(f.models, model());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = files::readFile(copyOf(f.models, model()));
    c.damage(bytes);
    std::ofstream(copyOf(f.models, model()), std::ios::binary | std::ios::trunc)
        .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    (void)LogLines::take();
    EXPECT_EQ(outputOf(f.models, model()), fresh);
    const auto lines = LogLines::take();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(copyOf(f.models, model()).string()), std::string::npos) << lines[0];
    // Made again whole: the next load reads it without a word.
    EXPECT_EQ(outputOf(f.models, model()), fresh);
    EXPECT_TRUE(LogLines::take().empty());
  }
}

// Run by the tests below in a process of its own: loads the network $QUINDLE_PACKED_NETWORK of
// $QUINDLE_PACKED_MODELS and writes its output to $QUINDLE_PACKED_OUTPUT. Disabled, so that a run of the
// program leaves it out rather than reporting it skipped.
TEST(StoredPackingChild, DISABLED_LoadsAndWritesTheNetworksOutput) {
  const char* models = std::getenv("QUINDLE_PACKED_MODELS");
  const char* network = std::getenv("QUINDLE_PACKED_NETWORK");
  const char* output = std::getenv("QUINDLE_PACKED_OUTPUT");
  if (models == nullptr || network == nullptr || output == nullptr)
    GTEST_SKIP() << "run by StoredPacking.TwoProcessesLoadingAtOnceBothComeUp";
  const std::vector<float> out = outputOf(models, network);
  files::writeFileAtomically(output,
                             std::string(reinterpret_cast<const char*>(out.data()), out.size() * sizeof(float)));
}

// This test program in a process of its own, loading the network `model` of `models` (StoredPackingChild),
// with `extra` added to its environment.
process::ChildProcess loadInAChild(const fs::path& models, const std::string& model, const fs::path& output,
                                   const std::string& extra = "") {
  process::SpawnOptions options;
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e)
    if (extra.empty() || std::string_view(*e).rfind(extra.substr(0, extra.find('=') + 1), 0) != 0) env.emplace_back(*e);
  env.push_back("QUINDLE_PACKED_MODELS=" + models.string());
  env.push_back("QUINDLE_PACKED_NETWORK=" + model);
  env.push_back("QUINDLE_PACKED_OUTPUT=" + output.string());
  if (!extra.empty()) env.push_back(extra);
  options.environment = env;
  return process::ChildProcess::spawn(fs::read_symlink("/proc/self/exe").string(),
                                      {"--gtest_also_run_disabled_tests", "--gtest_filter=StoredPackingChild.*"},
                                      options);
}

TEST_P(StoredPacking, TwoProcessesLoadingAtOnceBothComeUp) {
  Folder f(form(), 7);
  const std::vector<float> fresh = freshlyPacked(f.models, model());
  const std::string want(reinterpret_cast<const char*>(fresh.data()), fresh.size() * sizeof(float));
  // Both find no copy, pack, and store theirs; neither may read the other's half-written one.
  fs::remove(copyOf(f.models, model()));
  std::vector<process::ChildProcess> children;
  for (int i = 0; i < 2; ++i)
    children.push_back(loadInAChild(f.models, model(), f.temp.path() / ("out" + std::to_string(i))));
  for (int i = 0; i < 2; ++i) {
    children[static_cast<std::size_t>(i)].closeStdin();
    EXPECT_TRUE(children[static_cast<std::size_t>(i)].wait().success()) << i;
    EXPECT_EQ(files::readFile(f.temp.path() / ("out" + std::to_string(i))), want) << i;
  }
  // One of the two copies stands, whole, and no temporary file is left.
  (void)LogLines::take();
  EXPECT_EQ(outputOf(f.models, model()), fresh);
  EXPECT_TRUE(LogLines::take().empty());
  for (const auto& e : fs::directory_iterator(f.models / model()))
    EXPECT_EQ(e.path().string().find("partial"), std::string::npos) << e.path();
}

// A copy made under one instruction-set cap is made again under another, whose products may lay their
// weights out otherwise, and then again for the first. Only the 8-bit form: under the AVX2 cap the 16-bit
// form has no prepared products to store.
class StoredPackingAcrossCaps : public StoredPacking {};

TEST_P(StoredPackingAcrossCaps, ACopyMadeUnderAnotherInstructionSetCapIsMadeAgain) {
  if (kernels::isaCap().level == kernels::IsaLevel::avx2) GTEST_SKIP() << "the cap is AVX2 already";
  Folder f(form(), 7);
  const std::vector<float> fresh = freshlyPacked(f.models, model());
  auto child = loadInAChild(f.models, model(), f.temp.path() / "out", "QUINDLE_MAX_ISA=avx2");
  child.closeStdin();
  ASSERT_TRUE(child.wait().success());
  (void)LogLines::take();
  EXPECT_EQ(outputOf(f.models, model()), fresh);
  const auto lines = LogLines::take();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("another build or processor"), std::string::npos) << lines[0];
}

std::string nameOf(const ::testing::TestParamInfo<Network>& info) {
  const std::string model = info.param.model;
  return model.substr(0, model.find('.')) + "_" + info.param.form;
}

INSTANTIATE_TEST_SUITE_P(Networks, StoredPacking,
                         ::testing::Values(Network{"AudioEncoder.mlmodelc", "float16"},
                                           Network{"AudioEncoder.mlmodelc", "int8"},
                                           Network{"TextDecoder.mlmodelc", "int8"}),
                         nameOf);
INSTANTIATE_TEST_SUITE_P(Networks, StoredPackingAcrossCaps,
                         ::testing::Values(Network{"AudioEncoder.mlmodelc", "int8"},
                                           Network{"TextDecoder.mlmodelc", "int8"}),
                         nameOf);

}  // namespace
}  // namespace quindle::platform::ml::whisper
