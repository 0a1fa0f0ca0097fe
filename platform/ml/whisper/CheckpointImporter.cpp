#include "platform/ml/whisper/CheckpointImporter.h"

#include <nlohmann/json.hpp>

#include <algorithm>

#include "platform/foundation/files/AtomicFile.h"
#include "platform/ml/Model.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/PackedCopy.h"
#include "platform/ml/Safetensors.h"
#include "platform/ml/whisper/WhisperParameters.h"

namespace quindle::platform::ml::whisper {

namespace {

using Json = nlohmann::json;
namespace fs = std::filesystem;

constexpr int kSamples = 480000;
constexpr int kFrames = 3000;

Json parseJson(std::string_view text, const fs::path& file) {
  Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    throw ModelError("checkpoint file " + file.string() + " is not a JSON object");
  return j;
}

std::string readText(const fs::path& file) {
  try {
    return files::readFile(file);
  } catch (const std::exception& e) {
    throw ModelError("checkpoint file " + file.string() + " cannot be read: " + e.what());
  }
}

int sizeMember(const Json& j, const char* key, const fs::path& file) {
  auto it = j.find(key);
  if (it == j.end()) throw ModelError("checkpoint file " + file.string() + ": member '" + key + "' is missing");
  if (!it->is_number_integer() || it->get<std::int64_t>() <= 0 || it->get<std::int64_t>() > (1 << 24))
    throw ModelError("checkpoint file " + file.string() + ": member '" + key + "' must be a positive integer, not " +
                     it->dump());
  return it->get<int>();
}

FeatureDescription feature(std::string name, DataType type, std::vector<int> shape) {
  FeatureDescription f;
  f.name = std::move(name);
  f.type = type;
  f.shape = std::move(shape);
  f.accepts = {type};
  return f;
}

void writeModel(const fs::path& folder, const ModelDescription& d) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw ModelError("compiled model " + folder.string() + " cannot be created: " + ec.message());
  try {
    files::writeFileAtomically(folder / kDescriptionFileName, d.serialize(folder));
  } catch (const std::exception& e) {
    throw ModelError("compiled model " + folder.string() + " cannot be written: " + e.what());
  }
}

}  // namespace

const std::vector<std::string>& tokenizerFileNames() {
  static const std::vector<std::string> names{"tokenizer.json",  "tokenizer_config.json",   "vocab.json",
                                              "merges.txt",      "added_tokens.json",       "special_tokens_map.json",
                                              "normalizer.json", "preprocessor_config.json"};
  return names;
}

const std::vector<std::string>& weightFormNames() {
  static const std::vector<std::string> names{"float16", "int8"};
  return names;
}

// The 8-bit form is the faster on every road measured (BM_Dictation5s of large-v3-turbo, both forms paired in
// one run, each road on an AMX processor under its cap and uncapped, on 2 and 8 processors; bench/RESULTS.md):
// a decoder step streams half the weight bytes, and the encoder's integer products do twice the
// multiply-adds of bf16 ones per instruction on AVX-512 VNNI and AVX-VNNI, and per tile on AMX. AMX is the
// one road where the faster form could not be known ahead: its bf16 tiles are fast enough that the encoder
// might have gone either way, and it went to int8 tiles (AMX int8, 0.6-0.8 of the bf16 form's time on 2 and
// 8 processors). The road without AVX2 (plain loops) has no figure and keeps the 8-bit form it had, which
// streams half the bytes. The 8-bit form stays within its derived bounds of the reference on every road
// (tests/platform/ml/whisper/WeightForm_model_test.cpp).
std::string defaultWeightForm() {
  // Every road: amx (int8 tiles against bf16 tiles), avx512 (AVX-512 VNNI against AVX-512 bf16), avx2-vnni
  // (AVX-VNNI against fp32 products of widened 16-bit weights), avx2 (exact 16-bit pair products against
  // fp32 products), the plain loops (no figure).
  return "int8";
}

WhisperParameters checkpointParameters(std::string_view configText, const std::optional<std::string>& generationText,
                                       const fs::path& checkpoint) {
  const fs::path configFile = checkpoint / "config.json";
  const Json config = parseJson(configText, configFile);
  WhisperParameters p;
  p.dModel = sizeMember(config, "d_model", configFile);
  p.encoderLayers = sizeMember(config, "encoder_layers", configFile);
  p.encoderHeads = sizeMember(config, "encoder_attention_heads", configFile);
  p.encoderFfn = sizeMember(config, "encoder_ffn_dim", configFile);
  p.decoderLayers = sizeMember(config, "decoder_layers", configFile);
  p.decoderHeads = sizeMember(config, "decoder_attention_heads", configFile);
  p.decoderFfn = sizeMember(config, "decoder_ffn_dim", configFile);
  p.melBins = sizeMember(config, "num_mel_bins", configFile);
  p.sourcePositions = sizeMember(config, "max_source_positions", configFile);
  p.targetPositions = sizeMember(config, "max_target_positions", configFile);
  p.vocabulary = sizeMember(config, "vocab_size", configFile);

  const fs::path generationFile = checkpoint / "generation_config.json";
  if (generationText) {
    const Json generation = parseJson(*generationText, generationFile);
    if (auto it = generation.find("alignment_heads"); it != generation.end() && !it->is_null()) {
      if (!it->is_array())
        throw ModelError("checkpoint file " + generationFile.string() + ": member 'alignment_heads' must be a list");
      for (const Json& pair : *it) {
        if (!pair.is_array() || pair.size() != 2 || !pair[0].is_number_integer() || !pair[1].is_number_integer() ||
            pair[0].get<std::int64_t>() < 0 || pair[0].get<std::int64_t>() >= p.decoderLayers ||
            pair[1].get<std::int64_t>() < 0 || pair[1].get<std::int64_t>() >= p.decoderHeads)
          throw ModelError("checkpoint file " + generationFile.string() + ": alignment head " + pair.dump() +
                           " is not a [layer, head] of this decoder");
        p.alignmentHeads.emplace_back(pair[0].get<int>(), pair[1].get<int>());
      }
    }
  }
  return p;
}

void importCheckpoint(const fs::path& checkpointIn, const fs::path& modelFolderIn, const std::string& weightForm,
                      int weightBlock, std::shared_ptr<ThreadPool> pool) {
  const auto& forms = weightFormNames();
  if (std::find(forms.begin(), forms.end(), weightForm) == forms.end())
    throw ModelError("weight form '" + weightForm + "' is unknown; choose float16 or int8");
  if (weightBlock < 0 || weightBlock % 16 != 0)
    throw ModelError("weight block " + std::to_string(weightBlock) +
                     " is not a multiple of 16 (or 0 for one scale per row)");
  std::error_code ec;
  const fs::path checkpoint = fs::weakly_canonical(fs::absolute(checkpointIn), ec);
  fs::create_directories(modelFolderIn, ec);
  if (ec) throw ModelError("model folder " + modelFolderIn.string() + " cannot be created: " + ec.message());
  const fs::path modelFolder = fs::weakly_canonical(fs::absolute(modelFolderIn), ec);

  const std::string config = readText(checkpoint / "config.json");
  const fs::path generationFile = checkpoint / "generation_config.json";
  std::optional<std::string> generation;
  if (fs::exists(generationFile)) generation = readText(generationFile);
  WhisperParameters p = checkpointParameters(config, generation, checkpoint);
  p.weightForm = weightForm;
  p.weightBlock = weightForm == "int8" ? weightBlock : 0;

  const fs::path weightsFile = checkpoint / "model.safetensors";
  const auto weights = Safetensors::open(weightsFile);
  if (weights->find("proj_out.weight") != nullptr) p.outputProjection = "proj_out.weight";

  auto describe = [&](const char* architecture, std::vector<FeatureDescription> in, std::vector<FeatureDescription> out,
                      bool withWeights) {
    ModelDescription d;
    d.architecture = architecture;
    d.parametersJson = p.toJson(architecture);
    d.inputs = std::move(in);
    d.outputs = std::move(out);
    if (withWeights) d.weights = WeightsLocation{weightsFile, "model."};
    return d;
  };

  ModelDescription mel;
  mel.architecture = "whisper-mel";
  mel.parametersJson = Json{{"n_mels", p.melBins},  {"n_fft", 400},          {"hop_length", 160},
                            {"sample_rate", 16000}, {"n_samples", kSamples}, {"n_frames", kFrames}}
                           .dump();
  mel.inputs = {feature("audio", DataType::float32, {kSamples})};
  mel.outputs = {feature("melspectrogram_features", DataType::float16, {1, p.melBins, 1, kFrames})};

  struct Written {
    const char* folder;
    ModelDescription description;
    bool load;
  };
  Written models[] = {
      {"MelSpectrogram.mlmodelc", mel, false},
      {"AudioEncoder.mlmodelc", describe("whisper-encoder", encoderInputs(p), encoderOutputs(p), true), true},
      {"TextDecoder.mlmodelc", describe("whisper-decoder", decoderInputs(p), decoderOutputs(p), true), true},
      {"TextDecoderContextPrefill.mlmodelc", describe("whisper-prefill", prefillInputs(p), prefillOutputs(p), false),
       true},
  };
  for (const auto& m : models) {
    // A copy packed from the weights this import replaces would be refused by its key at the next load
    // anyway; it goes now, and the load below stores the new weights' copy.
    std::error_code ignored;
    fs::remove(modelFolder / m.folder / kPackedCopyFileName, ignored);
    writeModel(modelFolder / m.folder, m.description);
  }
  // Loading maps the weights and checks every tensor's name, type and shape against the config.
  ModelConfiguration configuration;
  configuration.threadPool = std::move(pool);
  for (const auto& m : models)
    if (m.load) (void)loadModel(modelFolder / m.folder, configuration);

  if (modelFolder != checkpoint) {
    for (const auto& name : tokenizerFileNames()) {
      const fs::path from = checkpoint / name;
      if (!fs::exists(from)) continue;
      try {
        files::writeFileAtomically(modelFolder / name, files::readFile(from));
      } catch (const std::exception& e) {
        throw ModelError("tokenizer file " + from.string() + " cannot be copied: " + e.what());
      }
    }
  }
}

std::optional<std::string> importedWeightForm(const fs::path& modelFolder) {
  try {
    const ModelDescription d = ModelDescription::readFolder(modelFolder / "AudioEncoder.mlmodelc");
    return WhisperParameters::parse(d.parametersJson, d.architecture).weightForm;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void reimportCheckpoint(const fs::path& modelFolder, const std::string& weightForm, std::shared_ptr<ThreadPool> pool) {
  const fs::path staging = modelFolder / ".reimport";
  std::error_code ec;
  fs::remove_all(staging, ec);
  importCheckpoint(modelFolder, staging, weightForm, kDefaultWeightBlock, std::move(pool));
  const fs::path real = fs::weakly_canonical(fs::absolute(modelFolder), ec);
  for (const char* network : {"MelSpectrogram.mlmodelc", "AudioEncoder.mlmodelc", "TextDecoder.mlmodelc",
                              "TextDecoderContextPrefill.mlmodelc"}) {
    const fs::path from = staging / network, to = real / network;
    if (!fs::exists(from / kDescriptionFileName)) continue;
    const ModelDescription d = ModelDescription::readFolder(from);
    fs::create_directories(to, ec);
    try {
      files::writeFileAtomically(to / kDescriptionFileName, d.serialize(to));
    } catch (const std::exception& e) {
      throw ModelError("compiled model " + to.string() + " cannot be written: " + e.what());
    }
    // The old form's copy would be refused by its key; the new one takes its place, or none does.
    if (fs::exists(from / kPackedCopyFileName)) {
      fs::rename(from / kPackedCopyFileName, to / kPackedCopyFileName, ec);
      if (ec)
        throw ModelError("packed copy " + (to / kPackedCopyFileName).string() + " cannot be moved: " + ec.message());
    } else {
      fs::remove(to / kPackedCopyFileName, ec);
    }
  }
  fs::remove_all(staging, ec);
}

}  // namespace quindle::platform::ml::whisper
