#pragma once
// Turns a Whisper checkpoint in the hub layout into the four compiled-model folders the engine loads.
//
// Reads CHECKPOINT/config.json (sizes), CHECKPOINT/generation_config.json (optional: "alignment_heads")
// and checks CHECKPOINT/model.safetensors; writes MODEL/MelSpectrogram.mlmodelc, AudioEncoder.mlmodelc,
// TextDecoder.mlmodelc and TextDecoderContextPrefill.mlmodelc, each holding only its "coremldata.bin",
// whose "weights" point at the checkpoint's model.safetensors (relative to the folder, so checkpoint and
// model folder may move together; the weights are never copied); and copies the tokenizer files into
// MODEL unless both folders are the same. Every model is loaded once after writing, so a checkpoint whose
// tensors do not fit its config fails here, not at the first transcription; that load also stores the
// encoder's packed weights in its folder ("weights.packed", PackedCopy.h), replacing any copy there.
//
// The mel description, for the mel network to read:
//   architecture "whisper-mel"
//   parameters   "n_mels" (config "num_mel_bins"), "n_fft" 400, "hop_length" 160, "sample_rate" 16000,
//                "n_samples" 480000, "n_frames" 3000
//   input        "audio" float32 [480000]
//   output       "melspectrogram_features" float16 [1, n_mels, 1, 3000]
//   no weights (the filterbank is computed from the parameters)
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ml/whisper/WhisperParameters.h"

namespace quindle::platform::ml {
class ThreadPool;
}

namespace quindle::platform::ml::whisper {

/// The files copied beside the compiled models when the checkpoint has them.
[[nodiscard]] const std::vector<std::string>& tokenizerFileNames();

/// The weight forms an import may choose: "float16" (the checkpoint's own 16 bits) or "int8" (8 bits with
/// one scale per block of columns of each output channel, quantized when the models load; about half the
/// memory).
[[nodiscard]] const std::vector<std::string>& weightFormNames();

/// Columns per 8-bit scale unless the import names another: small enough that one large weight does not
/// flatten the rest of its row, large enough that the scales stay a few percent of the weights.
constexpr int kDefaultWeightBlock = 64;

/// The weight form a downloaded checkpoint is imported in on this processor's road: the faster form that
/// stays within its accuracy bounds, measured per road (the reasons beside the definition).
[[nodiscard]] std::string defaultWeightForm();

/// The sizes a checkpoint's config.json text gives, with the alignment heads of its generation_config.json
/// text when it has one; the weight form is left at its default. Throws ModelError naming the file in
/// `checkpoint` and the member at fault.
[[nodiscard]] WhisperParameters checkpointParameters(std::string_view config,
                                                     const std::optional<std::string>& generation,
                                                     const std::filesystem::path& checkpoint);

/// Writes the compiled-model folders; the encoder and decoder descriptions carry `weightForm` and, for
/// "int8", `weightBlock` (columns per scale, a multiple of 16; 0: one scale per output channel). The loads
/// that check the folders and store the packed copies run on `pool` (null: the process-wide pool). Throws
/// ModelError naming the file and member at fault, the unknown weight form or the bad block.
void importCheckpoint(const std::filesystem::path& checkpoint, const std::filesystem::path& modelFolder,
                      const std::string& weightForm = "float16", int weightBlock = kDefaultWeightBlock,
                      std::shared_ptr<ThreadPool> pool = nullptr);

/// The weight form a model folder's networks were imported in, as its encoder's description names it;
/// nothing when the folder has no encoder description that can be read.
[[nodiscard]] std::optional<std::string> importedWeightForm(const std::filesystem::path& modelFolder);

/// Imports the checkpoint a model folder holds itself (its config.json and model.safetensors, as a download
/// leaves them) again in `weightForm`, without touching the checkpoint: the new descriptions and the packed
/// copies their loads store are made in a staging folder inside it (".reimport"), on `pool`, and only then
/// take the old ones' places, each network's description replaced atomically and its packed copy renamed
/// after it. Until then the folder loads in its old form; a process that ends half-way leaves each network
/// in its old form or in the new one (a copy made for the other form is refused by its key and made again
/// at the next load), and the next call starts the staging afresh. Throws ModelError as importCheckpoint.
void reimportCheckpoint(const std::filesystem::path& modelFolder, const std::string& weightForm,
                        std::shared_ptr<ThreadPool> pool = nullptr);

}  // namespace quindle::platform::ml::whisper
