/*
 * Writes a Whisper checkpoint of made-up weights from a configuration and a seed. plans lists
 * every tensor with its name, shape and rule for its values; generateCheckpoint turns each entry
 * into a TensorSpec whose callback produces the values, has the weights file written, then writes
 * the two JSON files. Each callback seeds its own generator from the seed and a tensor name, so
 * the values do not depend on the order of filling. That also lets one tensor recompute a row of
 * another without reading it.
 */
#include "platform/ml/whisper/CheckpointGenerator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "platform/foundation/files/AtomicFile.h"
#include "platform/ml/Float16.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/Safetensors.h"

namespace quindle::platform::ml::whisper {

namespace {

using Json = nlohmann::json;

// splitmix64: small, fast and good enough for weights; seeded per tensor from its name, so a tensor's
// values do not depend on which tensors come before it.
struct Random {
  std::uint64_t state;
  std::uint64_t next() {
    // The state is a plain counter and the mixing below never feeds back into it; skip depends on
    // this to jump ahead with one multiplication. Unsigned overflow wraps, as intended.
    std::uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // Keeps the top 24 bits, which a float holds exactly, so nothing rounds up to 1. The range is
  // [-1, 1): bits of 0 give -1, 2^23 gives 0, and the largest value gives 1 - 2^-23.
  float uniform() { return static_cast<float>(next() >> 40) / static_cast<float>(1ull << 24) * 2.0f - 1.0f; }
  /// Moves on by `n` values at once (the state only ever adds its constant).
  void skip(std::uint64_t n) { state += n * 0x9E3779B97F4A7C15ull; }
};

// Hashes in the FNV-1a manner, xor with a byte and then multiply, with the seed mixed into the
// start value. Reading unsigned bytes keeps the result the same whether char is signed or not.
// Changing a constant, or a tensor's name, changes the generated weights.
std::uint64_t nameSeed(std::uint64_t seed, const std::string& name) {
  std::uint64_t h = 1469598103934665603ull ^ seed;
  for (unsigned char c : name) h = (h ^ c) * 1099511628211ull;
  return h;
}

// uniform draws from ±scale and nearOne from 1 ± scale; sinusoid is computed without random
// values; alongRow copies the direction of another tensor's row.
enum class Fill { uniform, nearOne, sinusoid, alongRow };

// plans fills this by position, so the order of the fields matters.
struct Plan {
  std::string name;
  std::vector<std::int64_t> shape;
  Fill fill = Fill::uniform;
  float scale = 0.0f;  // half-width of the uniform range; for alongRow, the vector's length
  // alongRow: the uniform tensor whose row `row` the vector points along (its plan's name and scale).
  std::string rowOf = {};
  // Rescaling to the vector's length divides this factor out again, so its size leaves no trace
  // beyond rounding; zero would give a zero vector.
  float rowScale = 0.0f;
  std::int64_t row = 0;
};

// The length of the final norm's bias along the end-of-text row. Against a norm output of unit variance
// and output rows of ±0.1, the other tokens' logits spread by about 2 and peak near 10 over a vocabulary;
// this adds about 40 to the end-of-text logit and about 1 to the others'.
constexpr float kEndOfTextPull = 20.0f;

// `i` counts fp16 values, not bytes. memcpy is used because a byte span promises no alignment for
// 16-bit stores.
void writeHalf(std::span<std::byte> out, std::size_t i, float v) {
  const std::uint16_t bits = floatToHalfBits(v);
  std::memcpy(out.data() + 2 * i, &bits, 2);
}

std::vector<Plan> plans(const CheckpointConfig& c) {
  std::vector<Plan> out;
  const std::int64_t D = c.dModel;
  // Shapes are output by input. A uniform range of ±h has variance h²/3, so h = sqrt(3/i) gives
  // 1/i; for 384 inputs h is about 0.088.
  auto linear = [&](const std::string& name, std::int64_t o, std::int64_t i, bool bias) {
    // Uniform with standard deviation 1/sqrt(fan-in) keeps each projection's output near unit scale.
    out.push_back({name + ".weight", {o, i}, Fill::uniform, std::sqrt(3.0f / static_cast<float>(i))});
    if (bias) out.push_back({name + ".bias", {o}, Fill::uniform, 0.02f});
  };
  auto norm = [&](const std::string& name) {
    // Gains between 0.9 and 1.1 leave the normalised scale almost as it was.
    out.push_back({name + ".weight", {D}, Fill::nearOne, 0.1f});
    out.push_back({name + ".bias", {D}, Fill::uniform, 0.02f});
  };
  auto attention = [&](const std::string& name) {
    linear(name + ".q_proj", D, D, true);
    // Whisper's key projection has no bias, so none may be written here.
    linear(name + ".k_proj", D, D, false);
    linear(name + ".v_proj", D, D, true);
    linear(name + ".out_proj", D, D, true);
  };
  // Each output sees three frames of every mel bin, so the fan-in is 3 x melBins: 240 for 80 bins,
  // a half-width of about 0.11.
  out.push_back({"model.encoder.conv1.weight",
                 {D, c.melBins, 3},
                 Fill::uniform,
                 std::sqrt(3.0f / static_cast<float>(3 * c.melBins))});
  out.push_back({"model.encoder.conv1.bias", {D}, Fill::uniform, 0.02f});
  out.push_back({"model.encoder.conv2.weight", {D, D, 3}, Fill::uniform, std::sqrt(3.0f / static_cast<float>(3 * D))});
  out.push_back({"model.encoder.conv2.bias", {D}, Fill::uniform, 0.02f});
  out.push_back({"model.encoder.embed_positions.weight", {c.sourcePositions, D}, Fill::sinusoid, 0.0f});
  for (int l = 0; l < c.encoderLayers; ++l) {
    const std::string n = "model.encoder.layers." + std::to_string(l) + ".";
    attention(n + "self_attn");
    norm(n + "self_attn_layer_norm");
    linear(n + "fc1", c.encoderFfn, D, true);
    linear(n + "fc2", D, c.encoderFfn, true);
    norm(n + "final_layer_norm");
  }
  norm("model.encoder.layer_norm");
  out.push_back({"model.decoder.embed_tokens.weight", {c.vocabulary, D}, Fill::uniform, 0.1f});
  out.push_back({"model.decoder.embed_positions.weight", {c.targetPositions, D}, Fill::uniform, 0.1f});
  for (int l = 0; l < c.decoderLayers; ++l) {
    const std::string n = "model.decoder.layers." + std::to_string(l) + ".";
    attention(n + "self_attn");
    norm(n + "self_attn_layer_norm");
    // The decoder's attention over the encoder output, which encoder layers do not have.
    attention(n + "encoder_attn");
    norm(n + "encoder_attn_layer_norm");
    linear(n + "fc1", c.decoderFfn, D, true);
    linear(n + "fc2", D, c.decoderFfn, true);
    norm(n + "final_layer_norm");
  }
  norm("model.decoder.layer_norm");
  // The tensor whose rows score the tokens: the embedding itself when the two are tied. The
  // end-of-text bias below must follow the rows really used.
  const std::string outputRows = c.separateOutputProjection ? "proj_out.weight" : "model.decoder.embed_tokens.weight";
  if (c.separateOutputProjection) out.push_back({outputRows, {c.vocabulary, D}, Fill::uniform, 0.1f});
  if (c.endsTextAtOnce) {
    // Token ids start at 0, so row 50257 exists only from a vocabulary of 50258 up.
    if (c.vocabulary <= kGeneratedEndOfText)
      throw std::invalid_argument("a vocabulary of " + std::to_string(c.vocabulary) + " has no end-of-text token");
    // The search always succeeds, as norm added this entry above. The reference holds only while
    // nothing more is appended to `out`.
    Plan& bias =
        *std::find_if(out.begin(), out.end(), [](const Plan& p) { return p.name == "model.decoder.layer_norm.bias"; });
    bias.fill = Fill::alongRow;
    // Here scale stops being a half-width and becomes the length of the whole vector.
    bias.scale = kEndOfTextPull;
    bias.rowOf = outputRows;
    bias.rowScale = 0.1f;
    bias.row = kGeneratedEndOfText;
  }
  return out;
}

// The sizes are the members checkpointParameters reads back, and it refuses any that is not a
// positive integer of at most 2^24.
Json configJson(const CheckpointConfig& c) {
  return {{"architectures", {"WhisperForConditionalGeneration"}},
          {"model_type", "whisper"},
          {"activation_function", "gelu"},
          {"d_model", c.dModel},
          {"encoder_layers", c.encoderLayers},
          {"encoder_attention_heads", c.encoderHeads},
          {"encoder_ffn_dim", c.encoderFfn},
          {"decoder_layers", c.decoderLayers},
          {"decoder_attention_heads", c.decoderHeads},
          {"decoder_ffn_dim", c.decoderFfn},
          {"num_mel_bins", c.melBins},
          {"max_source_positions", c.sourcePositions},
          {"max_target_positions", c.targetPositions},
          {"vocab_size", c.vocabulary},
          {"num_hidden_layers", c.encoderLayers},
          {"scale_embedding", false},
          {"tie_word_embeddings", !c.separateOutputProjection},
          {"bos_token_id", 50257},
          {"eos_token_id", 50257},
          {"pad_token_id", 50257},
          {"decoder_start_token_id", 50258},
          {"torch_dtype", "float16"}};
}

}  // namespace

const std::vector<std::string>& presetNames() {
  static const std::vector<std::string> names{"tiny", "base", "small", "medium", "large-v3", "large-v3-turbo"};
  return names;
}

CheckpointConfig presetCheckpoint(const std::string& name) {
  // Positions keep the defaults of CheckpointConfig. Every preset below has 64 channels per head,
  // such as 384 / 6. The alignment heads cover layers dec / 2 and up: with 4 decoder layers they
  // are (2, 2) and (3, 3), and with 32 layers and 20 heads layer 20 wraps to head 0.
  auto make = [](int d, int enc, int dec, int heads, int mels, int vocab) {
    CheckpointConfig c;
    c.dModel = d;
    c.encoderLayers = enc;
    c.decoderLayers = dec;
    c.encoderHeads = c.decoderHeads = heads;
    c.encoderFfn = c.decoderFfn = 4 * d;
    c.melBins = mels;
    c.vocabulary = vocab;
    // Cross-attention heads of the upper half of the decoder, as trained checkpoints tend to have them.
    for (int l = dec / 2; l < dec; ++l) c.alignmentHeads.emplace_back(l, l % heads);
    return c;
  };
  if (name == "tiny") return make(384, 4, 4, 6, 80, 51865);
  if (name == "base") return make(512, 6, 6, 8, 80, 51865);
  if (name == "small") return make(768, 12, 12, 12, 80, 51865);
  if (name == "medium") return make(1024, 24, 24, 16, 80, 51865);
  if (name == "large-v3") return make(1280, 32, 32, 20, 128, 51866);
  if (name == "large-v3-turbo") return make(1280, 32, 4, 20, 128, 51866);
  throw std::invalid_argument("unknown preset '" + name + "'");
}

// Failures to create the folder or write the JSON files arrive as ModelError; the
// std::invalid_argument plans throws for too small a vocabulary passes through as it is.
void generateCheckpoint(const CheckpointConfig& c, std::uint64_t seed, const std::filesystem::path& folder) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) throw ModelError("checkpoint folder " + folder.string() + " cannot be created: " + ec.message());

  std::vector<TensorSpec> specs;
  for (const Plan& p : plans(c)) {
    TensorSpec s;
    s.name = p.name;
    s.type = TensorType::f16;
    s.shape = p.shape;
    // Captures copies, because the list of plans is gone by the time writeSafetensors needs the
    // values.
    s.fill = [p, seed](std::span<std::byte> out) {
      Random rng{nameSeed(seed, p.name)};
      const std::size_t n = out.size() / 2;
      if (p.fill == Fill::sinusoid) {
        // The standard encoder positions: sines in the first half of the channels, cosines in the second.
        const std::int64_t T = p.shape[0], D = p.shape[1], half = D / 2;
        // Spreads the frequencies evenly on a log scale from 1 down to 1/10000. With 384 channels,
        // half is 192 and the step 9.21 / 191, about 0.048. The max avoids a division by zero when
        // half is 1.
        const double step = std::log(10000.0) / static_cast<double>(std::max<std::int64_t>(half - 1, 1));
        for (std::int64_t t = 0; t < T; ++t)
          for (std::int64_t i = 0; i < half; ++i) {
            // Channel 0 turns by one radian per position, the last one of the half by 1/10000.
            const double a = static_cast<double>(t) * std::exp(-step * static_cast<double>(i));
            writeHalf(out, static_cast<std::size_t>(t * D + i), static_cast<float>(std::sin(a)));
            writeHalf(out, static_cast<std::size_t>(t * D + half + i), static_cast<float>(std::cos(a)));
          }
        return;
      }
      if (p.fill == Fill::alongRow) {
        // The row's values as its own tensor draws them, rescaled to the vector's length.
        Random row{nameSeed(seed, p.rowOf)};
        // `n` is the bias's length, which equals the width of a row, so this lands on the row's
        // first value: row 50257 of width 384 starts after 19298688 draws. It holds as long as
        // uniform takes one draw per value.
        row.skip(static_cast<std::uint64_t>(p.row) * n);
        std::vector<float> v(n);
        double squares = 0;
        for (float& x : v) {
          x = p.rowScale * row.uniform();
          squares += static_cast<double>(x) * x;
        }
        // A row of zeros has no direction; the guard then writes zeros instead of dividing by
        // zero.
        const float toLength = squares > 0 ? p.scale / static_cast<float>(std::sqrt(squares)) : 0.0f;
        for (std::size_t i = 0; i < n; ++i) writeHalf(out, i, v[i] * toLength);
        return;
      }
      // One draw per value, in storage order. The alongRow branch relies on exactly this to find a
      // row again, so an extra draw here would break the end-of-text pull.
      for (std::size_t i = 0; i < n; ++i)
        writeHalf(out, i, (p.fill == Fill::nearOne ? 1.0f : 0.0f) + p.scale * rng.uniform());
    };
    specs.push_back(std::move(s));
  }
  // Runs before either JSON file is touched, so if it throws, both are left as they were.
  writeSafetensors(folder / "model.safetensors", specs);

  Json generation = {{"alignment_heads", Json::array()},
                     {"decoder_start_token_id", 50258},
                     {"eos_token_id", 50257},
                     {"is_multilingual", true}};
  // Each entry becomes a [layer, head] pair, the form checkpointParameters expects; it rejects
  // pairs outside the decoder's layers and heads.
  for (auto [l, h] : c.alignmentHeads) generation["alignment_heads"].push_back({l, h});
  try {
    files::writeFileAtomically(folder / "config.json", configJson(c).dump(2) + "\n");
    files::writeFileAtomically(folder / "generation_config.json", generation.dump(2) + "\n");
  } catch (const std::exception& e) {
    throw ModelError(std::string("checkpoint cannot be written: ") + e.what());
  }
}

}  // namespace quindle::platform::ml::whisper
