/*
 * Checks that importing a Whisper checkpoint writes model folders that refer to its weights, and
 * that damaged checkpoints and bad weight forms are refused with an error naming the culprit. The
 * import tests generate a small checkpoint from a configuration and a seed in a temporary folder,
 * import it, then read back the descriptions or load the models. The failure cases damage the
 * checkpoint between those two steps and search the error's text. The remaining tests look at the
 * default weight form, the parsing of weight blocks and the checkpoint generator on their own.
 */
#include "platform/ml/whisper/CheckpointImporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "platform/foundation/files/AtomicFile.h"
#include "platform/foundation/json/Json.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/PackedCopy.h"
#include "platform/ml/Safetensors.h"
#include "platform/ml/kernels/IsaCap.h"
#include "platform/ml/whisper/WhisperParameters.h"
#include "tests/platform/ml/CappedRun.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::platform::ml::whisper {
namespace {

using testsupport::TempFolder;

// Gives the import's error text, or an empty string when the import succeeds, in which no expected
// substring can be found. Only ModelError is caught: another exception type escapes and fails the
// test.
std::string importError(const std::filesystem::path& checkpoint, const std::filesystem::path& models) {
  try {
    importCheckpoint(checkpoint, models);
  } catch (const ModelError& e) {
    return e.what();
  }
  return "";
}

// Rewrites the checkpoint's weights with one tensor given another shape or type (same byte count).
void replaceTensor(const std::filesystem::path& file, const std::string& name, TensorType type,
                   std::vector<std::int64_t> shape) {
  // Must stay alive until writeSafetensors returns, because the fill callbacks read through
  // pointers to its tensors.
  const auto original = Safetensors::open(file);
  std::vector<TensorSpec> specs;
  for (const auto& [n, t] : original->tensors()) {
    TensorSpec s{n, t.type, t.shape, nullptr};
    // Captured by value below, so each callback keeps its own tensor after the loop has moved on.
    const TensorView* view = &t;
    if (n == name) {
      s.type = type;
      s.shape = shape;
    }
    s.fill = [view](std::span<std::byte> out) {
      // The smaller of the two sizes bounds the copy on both sides. The callers keep the byte
      // count, so the whole tensor is copied: [80] and [40, 2] both hold 80 values, and F16 and
      // I16 both take two bytes.
      std::memcpy(out.data(), view->data, std::min(out.size(), view->byteCount));
    };
    specs.push_back(std::move(s));
  }
  writeSafetensors(file, specs);
}

TEST(CheckpointImporter, WritesFourModelsPointingAtTheCheckpointsWeights) {
  TempFolder temp;
  const auto config = testsupport::smallWhisperConfig();
  generateCheckpoint(config, 1, temp.path() / "ck");
  // The generated checkpoint gets a tokenizer file but no merges.txt, so the checks further down
  // see both a file that is carried over and an absent one that must not be made up.
  files::writeFileAtomically(temp.path() / "ck" / "tokenizer.json", "{}");
  importCheckpoint(temp.path() / "ck", temp.path() / "out");

  for (const char* name : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc",
                           "TextDecoderContextPrefill.mlmodelc"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(std::filesystem::exists(temp.path() / "out" / name / "coremldata.bin"));
    // Only the description, and the prepared weights where the load prepares them (the encoder's packed
    // products, the 8-bit decoder's quantized matrices): the stored weights are never copied.
    const bool prepares = std::string(name) == "AudioEncoder.mlmodelc" || std::string(name) == "TextDecoder.mlmodelc";
    for (const auto& e : std::filesystem::directory_iterator(temp.path() / "out" / name))
      EXPECT_TRUE(e.path().filename() == "coremldata.bin" || (prepares && e.path().filename() == kPackedCopyFileName))
          << e.path();
  }
  const auto decoder = ModelDescription::readFolder(temp.path() / "out" / "TextDecoder.mlmodelc");
  ASSERT_TRUE(decoder.weights);
  // The reader resolves the stored relative path against the model's folder; the expected path is
  // normalized so that the two compare equal.
  EXPECT_EQ(decoder.weights->file, (temp.path() / "ck" / "model.safetensors").lexically_normal());
  // The raw text is searched because the resolved path above would look the same had an absolute
  // one been stored. From out/TextDecoder.mlmodelc two levels up is the temporary folder, which
  // holds ck.
  EXPECT_NE(files::readFile(temp.path() / "out" / "TextDecoder.mlmodelc" / "coremldata.bin")
                .find("\"../../ck/model.safetensors\""),
            std::string::npos);
  // Each pair is a decoder layer and a head, in that order. The literal spells out the small
  // configuration's heads, so it has to change along with that configuration.
  EXPECT_NE(decoder.parametersJson.find("\"alignment_heads\":[[1,0],[1,1],[0,1]]"), std::string::npos)
      << decoder.parametersJson;
  // The decoder layers' key rows share one axis, so its side is layers × width. This product is
  // the one the overflowing sizes in the next test push out of range.
  EXPECT_EQ(decoder.input("key_cache")->shape, (std::vector<int>{1, config.decoderLayers * config.dModel, 1, 224}));
  EXPECT_EQ(decoder.output("logits")->shape, (std::vector<int>{1, 1, config.vocabulary}));

  const auto mel = ModelDescription::readFolder(temp.path() / "out" / "MelSpectrogram.mlmodelc");
  EXPECT_EQ(mel.architecture, "whisper-mel");
  EXPECT_EQ(mel.input("audio")->type, DataType::float32);
  // 480000 samples are 30 seconds at Whisper's 16 kHz, and 160 samples to a frame make the 3000
  // frames expected of the output.
  EXPECT_EQ(mel.input("audio")->shape, (std::vector<int>{480000}));
  EXPECT_EQ(mel.output("melspectrogram_features")->shape, (std::vector<int>{1, config.melBins, 1, 3000}));
  EXPECT_NE(mel.parametersJson.find("\"n_mels\":12"), std::string::npos) << mel.parametersJson;

  EXPECT_EQ(files::readFile(temp.path() / "out" / "tokenizer.json"), "{}");
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "out" / "merges.txt"));

  // Importing into the checkpoint's own folder points one level up and copies nothing onto itself.
  importCheckpoint(temp.path() / "ck", temp.path() / "ck");
  EXPECT_NE(
      files::readFile(temp.path() / "ck" / "AudioEncoder.mlmodelc" / "coremldata.bin").find("\"../model.safetensors\""),
      std::string::npos);
}

TEST(CheckpointImporter, NamesTheFileMemberOrTensorAtFault) {
  const auto config = testsupport::smallWhisperConfig();
  struct Case {
    const char* name;
    // Runs on a complete checkpoint just before the import, so each error comes from this one
    // change.
    std::function<void(const std::filesystem::path&)> damage;
    std::vector<std::string> error;  // substrings
  };
  const Case cases[] = {
      {"config member missing",
       [](const auto& ck) { files::writeFileAtomically(ck / "config.json", R"({"d_model": 32})"); },
       {"config.json", "member 'encoder_layers' is missing"}},
      {"config not JSON",
       [](const auto& ck) { files::writeFileAtomically(ck / "config.json", "{"); },
       {"config.json", "is not a JSON object"}},
      {"sizes whose cache rows overflow a shape's side",
       [](const auto& ck) {
         // Edits the generated configuration instead of replacing it, so no other member is
         // missing. Each size fits an int by itself, but 2^24 × 2^24 = 2^48 does not.
         auto j = json::parse(files::readFile(ck / "config.json"));
         j["d_model"] = 1 << 24;
         j["decoder_layers"] = 1 << 24;
         files::writeFileAtomically(ck / "config.json", json::dump(j));
       },
       {"'decoder_layers' (16777216) and 'd_model' (16777216)", "cache rows"}},
      {"alignment head outside the decoder",
       [](const auto& ck) {
         // Layers count from 0, so layer 2 is one past the small decoder's last. Head 0 is valid,
         // which leaves the layer as the only fault.
         files::writeFileAtomically(ck / "generation_config.json", R"({"alignment_heads": [[2, 0]]})");
       },
       {"generation_config.json", "alignment head [2,0]"}},
      {"weights missing",
       [](const auto& ck) { std::filesystem::remove(ck / "model.safetensors"); },
       {"model.safetensors", "cannot be opened"}},
      {"weights cut short",
       [](const auto& ck) {
         // Half the file still holds the header at its start, so the tensors are listed but the
         // later ones' data would end past the file's end.
         std::filesystem::resize_file(ck / "model.safetensors",
                                      std::filesystem::file_size(ck / "model.safetensors") / 2);
       },
       {"model.safetensors", "lie outside"}},
      {"tensor of the wrong shape",
       [](const auto& ck) {
         // The byte count is unchanged, so the file itself stays well formed and only the
         // comparison with the expected shape can object. The error names the model that uses the
         // tensor.
         replaceTensor(ck / "model.safetensors", "model.decoder.layers.1.fc1.bias", TensorType::f16, {40, 2});
       },
       {"TextDecoder.mlmodelc", "tensor 'model.decoder.layers.1.fc1.bias' has shape [40, 2], expected [80]"}},
      {"tensor of the wrong type",
       [](const auto& ck) {
         replaceTensor(ck / "model.safetensors", "model.encoder.layer_norm.weight", TensorType::i16, {32});
       },
       {"AudioEncoder.mlmodelc", "tensor 'model.encoder.layer_norm.weight' has dtype I16, expected F16, BF16 or F32"}},
      {"tensor missing",
       [](const auto& ck) {
         const auto file = Safetensors::open(ck / "model.safetensors");
         std::vector<TensorSpec> specs;
         for (const auto& [n, t] : file->tensors()) {
           // Dropping the tensor from the list leaves a valid file without it, so the error must
           // come from looking the name up.
           if (n == "model.encoder.conv2.bias") continue;
           const TensorView* view = &t;
           specs.push_back({n, t.type, t.shape,
                            [view](std::span<std::byte> out) { std::memcpy(out.data(), view->data, out.size()); }});
         }
         writeSafetensors(ck / "model.safetensors", specs);
       },
       {"model.safetensors", "tensor 'model.encoder.conv2.bias' is missing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one case's damage out of the next.
    TempFolder temp;
    generateCheckpoint(config, 2, temp.path() / "ck");
    c.damage(temp.path() / "ck");
    const std::string e = importError(temp.path() / "ck", temp.path() / "out");
    for (const auto& part : c.error) EXPECT_NE(e.find(part), std::string::npos) << e;
  }
}

TEST(CheckpointImporter, WritesTheChosenWeightFormAndRejectsAnUnknownOne) {
  testsupport::ImportedWhisper w(testsupport::smallWhisperConfig());
  // The default scale blocks, and one scale per output channel (what descriptions without a block mean).
  struct Case {
    const char* folder;
    int block;
    const char* blockText;  // null: no block in the description
  };
  // The text repeats the default block as a literal, so a change of kDefaultWeightBlock must be
  // made here too. Block 0 must leave the member out altogether, not write a zero.
  const Case cases[] = {{"eight", kDefaultWeightBlock, "\"weight_block\":64"}, {"rows", 0, nullptr}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    importCheckpoint(w.checkpoint, w.temp.path() / c.folder, "int8", c.block);
    for (const char* name : {"AudioEncoder.mlmodelc", "TextDecoder.mlmodelc"}) {
      const auto d = ModelDescription::readFolder(w.temp.path() / c.folder / name);
      EXPECT_NE(d.parametersJson.find("\"weight_form\":\"int8\""), std::string::npos) << name;
      EXPECT_EQ(d.parametersJson.find("weight_block") != std::string::npos, c.blockText != nullptr) << name;
      if (c.blockText != nullptr) {
        EXPECT_NE(d.parametersJson.find(c.blockText), std::string::npos) << name;
      }
      // Shows that the description can be used and not only that its text is right.
      EXPECT_NO_THROW((void)loadModel(w.temp.path() / c.folder / name));
    }
  }
  // The unknown form comes with a valid block, and the bad blocks with a valid form, so each pair
  // has one fault. 24 is not a multiple of 16; -16 is one, but is not positive.
  const std::pair<const char*, int> bad[] = {{"int4", 64}, {"int8", 24}, {"int8", -16}};
  for (const auto& [form, block] : bad) {
    try {
      importCheckpoint(w.checkpoint, w.temp.path() / "other", form, block);
      FAIL() << "weight form " << form << " with block " << block << " was accepted";
    } catch (const ModelError& e) {
      // The message must quote whichever half of the pair is wrong: the form's name for int4, the
      // block's number otherwise.
      const std::string want = std::string(form) == "int4" ? "'int4'" : std::to_string(block);
      EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << e.what();
    }
  }
}

// A download is imported in the 8-bit form on every road (uncapped, AMX here where the processor has it, and
// under the caps' own runs): the faster form on each, measured in bench/RESULTS.md, within its bounds
// (WeightForm_model_test).
TEST(CheckpointImporter, ImportsDownloadsInTheEightBitFormOnEveryRoad) {
  EXPECT_EQ(defaultWeightForm(), "int8") << kernels::instructionSetsInUse();
  const auto& forms = weightFormNames();
  EXPECT_NE(std::find(forms.begin(), forms.end(), defaultWeightForm()), forms.end());
}

TEST(WhisperParameters, AWeightBlockMustBeAMultipleOfSixteenInTheEightBitForm) {
  // The object is left open: each use below appends its own members and the closing brace.
  const std::string base = R"({"d_model": 64, "decoder_layers": 1, "vocab_size": 10, "decoder_attention_heads": 2,
      "decoder_ffn_dim": 8, "max_source_positions": 4, "max_target_positions": 8, "kv_cache_length": 4)";
  EXPECT_EQ(
      WhisperParameters::parse(base + R"(, "weight_form": "int8", "weight_block": 32})", "whisper-decoder").weightBlock,
      32);
  // Without the member the block is 0, which stands for one scale per output channel.
  EXPECT_EQ(WhisperParameters::parse(base + R"(, "weight_form": "int8"})", "whisper-decoder").weightBlock, 0);
  // In turn: not a multiple of 16; a zero written out, refused although leaving the member out
  // also yields 0; a string in place of a number; and a valid block without the 8-bit form it
  // belongs to.
  for (const char* tail :
       {R"(, "weight_form": "int8", "weight_block": 24})", R"(, "weight_form": "int8", "weight_block": 0})",
        R"(, "weight_form": "int8", "weight_block": "64"})", R"(, "weight_block": 64})"}) {
    SCOPED_TRACE(tail);
    try {
      (void)WhisperParameters::parse(base + tail, "whisper-decoder");
      FAIL() << "accepted";
    } catch (const ModelError& e) {
      EXPECT_NE(std::string(e.what()).find("weight_block"), std::string::npos) << e.what();
    }
  }
}

TEST(CheckpointGenerator, SameSeedSameBytesAndPresetsOfTheStandardSizes) {
  TempFolder temp;
  auto config = testsupport::smallWhisperConfig();
  generateCheckpoint(config, 5, temp.path() / "a");
  generateCheckpoint(config, 5, temp.path() / "b");
  generateCheckpoint(config, 6, temp.path() / "c");
  const auto a = files::readFile(temp.path() / "a" / "model.safetensors");
  // Compares whole files, header included, so the order and layout of the tensors must repeat as
  // well as their values.
  EXPECT_EQ(a, files::readFile(temp.path() / "b" / "model.safetensors"));
  EXPECT_NE(a, files::readFile(temp.path() / "c" / "model.safetensors"));

  struct Preset {
    const char* name;
    int d, encoderLayers, decoderLayers, mels, vocabulary;
  };
  // large-v3 and its turbo form have one vocabulary entry more than the others and 128 mel bins in
  // place of 80. Turbo keeps the 32 encoder layers and cuts the decoder to 4.
  const Preset presets[] = {{"tiny", 384, 4, 4, 80, 51865},         {"base", 512, 6, 6, 80, 51865},
                            {"small", 768, 12, 12, 80, 51865},      {"medium", 1024, 24, 24, 80, 51865},
                            {"large-v3", 1280, 32, 32, 128, 51866}, {"large-v3-turbo", 1280, 32, 4, 128, 51866}};
  for (const auto& p : presets) {
    SCOPED_TRACE(p.name);
    const auto c = presetCheckpoint(p.name);
    EXPECT_EQ(c.dModel, p.d);
    EXPECT_EQ(c.encoderLayers, p.encoderLayers);
    EXPECT_EQ(c.decoderLayers, p.decoderLayers);
    EXPECT_EQ(c.melBins, p.mels);
    EXPECT_EQ(c.vocabulary, p.vocabulary);
    // Attention splits the width evenly among the heads, so a remainder would leave columns that
    // belong to no head.
    EXPECT_EQ(c.dModel % c.encoderHeads, 0);
  }
  // An unknown preset name is a bad argument, not a faulty model, hence not a ModelError.
  EXPECT_THROW((void)presetCheckpoint("huge"), std::invalid_argument);
}

}  // namespace
}  // namespace quindle::platform::ml::whisper
