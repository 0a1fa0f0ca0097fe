/*
 * Checks the text decoder's cached one-token step against an independent full pass, against other
 * forms and states of the decoder, and against the errors it must report; a last test covers the
 * prefill network. Most tests generate a small checkpoint, import it into a temporary folder, load
 * the model and feed it tokens through a DecoderState. That state carries the key and value caches
 * from one step to the next, so positions are stepped in order from 0 and each independent decode
 * needs a state of its own. Encoder outputs are synthetic arrays, told apart by a seed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <thread>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/ModelError.h"
#include "platform/ml/Safetensors.h"
#include "platform/ml/kernels/Elementwise.h"
#include "platform/ml/kernels/Matmul.h"
#include "platform/ml/kernels/ref/RefKernels.h"
#include "platform/ml/whisper/CheckpointImporter.h"
#include "platform/ml/whisper/WhisperWeights.h"
#include "tests/support/WhisperCheckpoints.h"

namespace quindle::platform::ml::whisper {
namespace {

using testsupport::DecoderState;
using testsupport::ImportedWhisper;
using testsupport::relativeError;

// The whole sequence at once with a causal mask, in fp32 over the reference kernels: the textbook form of
// the decoder, written independently of the cached one-token step it checks.
std::vector<std::vector<float>> fullForward(const CheckpointConfig& c, const std::filesystem::path& weightsFile,
                                            const std::vector<int>& tokens,
                                            const std::vector<float>& frames /*[F, D]*/) {
  // Every matrix product below runs on the reference kernels, so an error in the fast kernels
  // cannot appear on both sides of the comparison.
  const auto& k = kernels::referenceKernels();
  WeightReader r(Safetensors::open(weightsFile), "model.");
  const int D = c.dModel, H = c.decoderHeads, hd = D / H, F = c.sourcePositions, n = static_cast<int>(tokens.size());
  // Also serves as the output projection at the end when the checkpoint has no separate one.
  const auto embed = r.matrix("decoder.embed_tokens.weight", c.vocabulary, D);
  const auto pos = r.matrix("decoder.embed_positions.weight", c.targetPositions, D);
  // All are [n, D] with one row per token: x is the running sum, h its normed copy, q, kk and v
  // the projections, att the attended values, and tmp what a block adds back to x.
  std::vector<float> x(static_cast<std::size_t>(n) * D), h(x.size()), q(x.size()), kk(x.size()), v(x.size()),
      att(x.size()), tmp(x.size());
  for (int t = 0; t < n; ++t)
    for (int i = 0; i < D; ++i)
      x[static_cast<std::size_t>(t) * D + i] =
          kernels::ref::weightAt(embed, tokens[t], i) + kernels::ref::weightAt(pos, t, i);
  // Norms one row of D values at a time into a separate buffer, because x must stay as it was for
  // the addition that ends each block.
  auto norm = [&](const Norm& nm, const std::vector<float>& in, std::vector<float>& out, int rows) {
    for (int t = 0; t < rows; ++t)
      kernels::layerNorm(in.data() + t * D, nm.gamma.data(), nm.beta.data(), out.data() + t * D, D);
  };
  // Writes att for every token t and head. Head hh owns columns hh * hd up to (hh + 1) * hd: with
  // D = 32 and two heads, hd is 16 and head 1 reads columns 16 to 31. `keys` is the number of rows
  // in ks and vs, which is n for self-attention and F for cross-attention.
  auto attend = [&](const std::vector<float>& qs, const float* ks, const float* vs, int keys, bool causal) {
    for (int t = 0; t < n; ++t)
      for (int hh = 0; hh < H; ++hh) {
        std::vector<float> s(static_cast<std::size_t>(keys));
        for (int j = 0; j < keys; ++j) {
          float dot = 0;
          for (int i = 0; i < hd; ++i) dot += qs[t * D + hh * hd + i] * ks[j * D + hh * hd + i];
          // A key after t gets minus infinity, which softmax turns into a weight of exactly 0. Key
          // t itself stays open, so a row never consists of infinities alone; at t = 0 key 0 takes
          // the whole weight.
          s[j] = (causal && j > t) ? -std::numeric_limits<float>::infinity() : dot / std::sqrt(static_cast<float>(hd));
        }
        kernels::softmax(s.data(), s.size());
        // The head's result is the sum of its value rows weighted by s, stored in the same columns
        // the head read from.
        for (int i = 0; i < hd; ++i) {
          float sum = 0;
          for (int j = 0; j < keys; ++j) sum += s[j] * vs[j * D + hh * hd + i];
          att[t * D + hh * hd + i] = sum;
        }
      }
  };
  // Cross-attention keys and values have a row per encoder frame rather than per token, so they
  // need buffers of their own.
  std::vector<float> ck(static_cast<std::size_t>(F) * D), cv(ck.size());
  // Each layer runs self-attention, cross-attention and the feed-forward part in that order. Each
  // part norms x into h, computes from h and adds its result to x, so the next part sees the sum.
  for (int l = 0; l < c.decoderLayers; ++l) {
    const std::string p = "decoder.layers." + std::to_string(l) + ".";
    norm(r.norm(p + "self_attn_layer_norm", D), x, h, n);
    const auto self = r.attention(p + "self_attn", D);
    applyLinear(k, nullptr, self.q, h.data(), n, q.data());
    applyLinear(k, nullptr, self.k, h.data(), n, kk.data());
    applyLinear(k, nullptr, self.v, h.data(), n, v.data());
    // The causal mask makes row t depend on tokens 0 to t only, which is what lets it be compared
    // with a step that has not seen later tokens.
    attend(q, kk.data(), v.data(), n, true);
    applyLinear(k, nullptr, self.out, att.data(), n, tmp.data());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += tmp[i];

    norm(r.norm(p + "encoder_attn_layer_norm", D), x, h, n);
    const auto cross = r.attention(p + "encoder_attn", D);
    applyLinear(k, nullptr, cross.q, h.data(), n, q.data());
    // Keys and values come straight from the encoder frames, without a norm; only the queries come
    // from the decoder's side.
    applyLinear(k, nullptr, cross.k, frames.data(), F, ck.data());
    applyLinear(k, nullptr, cross.v, frames.data(), F, cv.data());
    // Every token may look at all F frames, so there is no mask.
    attend(q, ck.data(), cv.data(), F, false);
    applyLinear(k, nullptr, cross.out, att.data(), n, tmp.data());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += tmp[i];

    norm(r.norm(p + "final_layer_norm", D), x, h, n);
    // The feed-forward part widens each row from D to decoderFfn values, applies GELU in place and
    // projects back to D, so f needs its own width.
    std::vector<float> f(static_cast<std::size_t>(n) * c.decoderFfn);
    applyLinear(k, nullptr, r.linear(p + "fc1", c.decoderFfn, D, true), h.data(), n, f.data());
    kernels::plain::gelu(f.data(), f.size());
    applyLinear(k, nullptr, r.linear(p + "fc2", D, c.decoderFfn, true), f.data(), n, tmp.data());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] += tmp[i];
  }
  norm(r.norm("decoder.layer_norm", D), x, h, n);
  // With a tied output the token embedding matrix itself turns a hidden row into one score per
  // vocabulary entry.
  const auto projection = c.separateOutputProjection ? r.matrix("proj_out.weight", c.vocabulary, D, 1, true) : embed;
  std::vector<std::vector<float>> logits(static_cast<std::size_t>(n),
                                         std::vector<float>(static_cast<std::size_t>(c.vocabulary)));
  // Each token's row is projected by itself, so logits[t] holds what the cached step at position t
  // has to reproduce.
  for (int t = 0; t < n; ++t) {
    kernels::LinearArgs a;
    a.x = h.data() + t * D;
    a.m = 1;
    a.ldx = D;
    a.w = projection;
    a.y = logits[static_cast<std::size_t>(t)].data();
    a.ldy = c.vocabulary;
    k.linear(a, nullptr);
  }
  return logits;
}

// An encoder output [1, D, 1, F] with values of the size a final layer norm gives.
MultiArray encoderOutput(const CheckpointConfig& c, int seed) {
  // The seed shifts the phase of the sine, so different seeds give different windows. Values are
  // rounded to 16 bits as they are stored.
  MultiArray e({1, c.dModel, 1, c.sourcePositions}, DataType::float16);
  for (std::int64_t i = 0; i < e.count(); ++i) e.setValue(i, std::sin(0.37 * static_cast<double>(i) + seed) * 1.5);
  return e;
}

// Reads the values back from the array, so the full pass starts from the same rounded numbers as
// the decoder. Going through offsetOf avoids assuming how the array is laid out in memory.
std::vector<float> framesOf(const MultiArray& e) {  // [F, D] from [1, D, 1, F]
  const int D = e.shape()[1], F = e.shape()[3];
  std::vector<float> out(static_cast<std::size_t>(F) * D);
  for (int c = 0; c < D; ++c)
    for (int f = 0; f < F; ++f)
      out[static_cast<std::size_t>(f) * D + c] = static_cast<float>(e.valueAtOffset(e.offsetOf({0, c, 0, f})));
  return out;
}

// Row t of the full pass is compared with step t, so an entry the cache loses or misplaces shows
// at the first position that needs it.
TEST(WhisperDecoder, StepsThroughTheCacheGiveTheLogitsOfOneFullPass) {
  struct Case {
    const char* name;
    bool separateProjection;
    bool referenceKernels;
    DataType cacheType;
  };
  const Case cases[] = {{"tied output, fast kernels", false, false, DataType::float16},
                        {"own output projection, fast kernels", true, false, DataType::float16},
                        {"tied output, reference kernels", false, true, DataType::float16},
                        {"32-bit caches", false, false, DataType::float32}};
  // Includes the same token twice in a row, which only the position tells apart, and both ends of
  // the 333-token vocabulary, 0 and 332.
  const std::vector<int> tokens{5, 300, 17, 17, 42, 0, 332, 9, 128, 64, 3};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto config = testsupport::smallWhisperConfig();
    config.separateOutputProjection = c.separateProjection;
    // Each case generates its own checkpoint, because the separate projection changes which
    // tensors the file holds.
    ImportedWhisper w(config);
    ModelConfiguration mc;
    mc.referenceKernels = c.referenceKernels;
    auto decoder = loadModel(w.models / "TextDecoder.mlmodelc", mc);
    const MultiArray encoder = encoderOutput(config, 1);
    const auto expected = fullForward(config, w.checkpoint / "model.safetensors", tokens, framesOf(encoder));

    // The state's cache type is the only thing the 32-bit case changes; model and weights are
    // loaded as in the first case.
    DecoderState state(config.decoderLayers * config.dModel, 224, c.cacheType);
    for (int t = 0; t < static_cast<int>(tokens.size()); ++t) {
      SCOPED_TRACE("position " + std::to_string(t));
      auto out = state.step(*decoder, tokens[static_cast<std::size_t>(t)], t, encoder);
      const auto logits = out->featureValue("logits")->toFloats();
      // fp16 keys, values and logits leave under 1e-3, bf16 cross-attention products a little more; a wrong
      // position, mask or head gives errors near 1.
      EXPECT_LT(relativeError(logits, expected[static_cast<std::size_t>(t)]), 1e-2);
      const auto& want = expected[static_cast<std::size_t>(t)];
      // Besides being close, both must rank the same token first, since a small error could still
      // change a greedy choice.
      EXPECT_EQ(std::max_element(logits.begin(), logits.end()) - logits.begin(),
                std::max_element(want.begin(), want.end()) - want.begin());
    }
  }
}

// The option that makes a generated checkpoint end its text at once: the end-of-text token wins every
// step, whatever came before, in both weight forms, while every other tensor keeps its bytes.
TEST(WhisperDecoder, ACheckpointMadeToEndItsTextPicksTheEndOfTextAtEveryStep) {
  auto config = testsupport::smallWhisperConfig();
  // The vocabulary must reach past the end-of-text id for that token to have a score; eight more
  // than the id makes the last valid id seven above it.
  config.vocabulary = kGeneratedEndOfText + 8;
  config.endsTextAtOnce = true;
  ImportedWhisper ends(config);
  config.endsTextAtOnce = false;
  ImportedWhisper plain(config);
  {
    const auto a = Safetensors::open(ends.checkpoint / "model.safetensors");
    const auto b = Safetensors::open(plain.checkpoint / "model.safetensors");
    for (const auto& [name, t] : a->tensors()) {
      SCOPED_TRACE(name);
      const TensorView* other = b->find(name);
      ASSERT_NE(other, nullptr);
      ASSERT_EQ(other->byteCount, t.byteCount);
      // Checks both directions at once: the final norm's bias must differ between the two
      // checkpoints, and any other tensor must match byte for byte.
      EXPECT_EQ(std::memcmp(t.data, other->data, t.byteCount) == 0, name != "model.decoder.layer_norm.bias");
    }
  }
  for (const char* form : {"float16", "int8"}) {
    SCOPED_TRACE(form);
    // Both forms are imported from the one checkpoint, so only the stored form of the weights
    // differs between the two rounds.
    importCheckpoint(ends.checkpoint, ends.temp.path() / form, form);
    auto decoder = loadModel(ends.temp.path() / form / "TextDecoder.mlmodelc", ModelConfiguration{});
    const MultiArray encoder = encoderOutput(config, 2);
    DecoderState state(config.decoderLayers * config.dModel, 224);
    // Ids from different parts of the vocabulary: the result must not depend on which token was
    // fed last.
    const int tokens[] = {50258, 50259, 50262, 17, 40000, 3};
    for (int t = 0; t < static_cast<int>(std::size(tokens)); ++t) {
      const auto logits = state.step(*decoder, tokens[t], t, encoder)->featureValue("logits")->toFloats();
      EXPECT_EQ(std::max_element(logits.begin(), logits.end()) - logits.begin(), kGeneratedEndOfText) << t;
    }
  }
}

// The 8-bit forms, with one scale per row and with blocks narrower than a head, as wide as two heads and
// wider than a whole row: every weight must meet its own scale whichever rows a task takes. Checked
// against the 16-bit model of the same checkpoint: rounding the weights and a step's inputs leaves up to
// two percent at d = 32, which averages little away; a block's neighbour's scale, on these evenly drawn
// weights, three percent and more.
TEST(WhisperDecoder, EightBitFormsFollowTheSixteenBitModel) {
  const auto config = testsupport::smallWhisperConfig();  // d = 32, 16 columns a head, 80 hidden units
  ImportedWhisper w(config);
  const MultiArray encoder = encoderOutput(config, 2);
  const std::vector<int> tokens{5, 300, 17, 42, 0, 332};
  // Loads a decoder and replays the same tokens from an empty state, so two calls differ only in
  // the model folder they are given.
  auto logitsOf = [&](const std::filesystem::path& models) {
    auto decoder = loadModel(models / "TextDecoder.mlmodelc");
    DecoderState state(config.decoderLayers * config.dModel, 224);
    std::vector<std::vector<float>> out;
    for (int t = 0; t < static_cast<int>(tokens.size()); ++t)
      out.push_back(
          state.step(*decoder, tokens[static_cast<std::size_t>(t)], t, encoder)->featureValue("logits")->toFloats());
    return out;
  };
  const auto expected = logitsOf(w.models);
  struct Case {
    const char* name;
    int block;
  };
  // Widths count columns, and 0 means the whole row. At 16 a 32-column row has two scales and an
  // 80-column row of the feed-forward part five; at 64 the 32-column row has one, and the
  // 80-column row splits into 64 and 16.
  const Case cases[] = {{"one scale per row", 0},
                        {"blocks narrower than a head", 16},
                        {"blocks of two heads", 32},
                        {"blocks wider than a row", 64}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder per block width keeps one import from replacing the files of another.
    const auto folder = w.temp.path() / ("int8-" + std::to_string(c.block));
    importCheckpoint(w.checkpoint, folder, "int8", c.block);
    const auto logits = logitsOf(folder);
    for (std::size_t t = 0; t < tokens.size(); ++t)
      EXPECT_LT(relativeError(logits[t], expected[t]), 0.025) << "position " << t;
  }
}

TEST(WhisperDecoder, ClosedCachePositionsNeverReachTheResult) {
  const auto config = testsupport::smallWhisperConfig();
  ImportedWhisper w(config);
  auto decoder = loadModel(w.models / "TextDecoder.mlmodelc");
  const MultiArray encoder = encoderOutput(config, 2);
  // Both states are stepped through the same decoder with the same tokens, so the caches' initial
  // contents are the only difference.
  DecoderState clean(config.decoderLayers * config.dModel, 224), dirty(config.decoderLayers * config.dModel, 224);
  // Stale keys and values beyond the open positions, even NaN, must not change anything.
  dirty.keyCache.fill(std::numeric_limits<double>::quiet_NaN());
  // The values are large but finite, so even a small weight on a closed position would move the
  // logits.
  dirty.valueCache.fill(1e4);
  for (int t = 0; t < 4; ++t) {
    const auto a = clean.step(*decoder, 10 + t, t, encoder)->featureValue("logits")->toFloats();
    const auto b = dirty.step(*decoder, 10 + t, t, encoder)->featureValue("logits")->toFloats();
    // Exact equality also catches NaN, since a NaN compares unequal even to itself.
    EXPECT_EQ(a, b) << "position " << t;
  }
}

// Attention has no notion of where a cached entry sits, so a closed position between open ones (here
// holding NaN) must give exactly what the same entries side by side give. The gap-free cache takes the
// path that reads one run of positions; the one with a gap, the path that looks at every position.
TEST(WhisperDecoder, AClosedPositionBetweenOpenOnesIsAsIfItWereNotThere) {
  const auto config = testsupport::smallWhisperConfig();
  ImportedWhisper w(config);
  auto decoder = loadModel(w.models / "TextDecoder.mlmodelc");
  const MultiArray encoder = encoderOutput(config, 2);
  // Positions 0 to 3 are filled first; token 23 then takes position 4, and its logits are the ones
  // compared.
  const int width = config.decoderLayers * config.dModel, S = 224, last = 4, token = 23;
  DecoderState packed(width, S);
  for (int t = 0; t < last; ++t) (void)packed.step(*decoder, 10 + t, t, encoder);
  const auto expected = packed.step(*decoder, token, last, encoder)->featureValue("logits")->toFloats();

  // The same entries with position 1 left out: 0 stays, 1 … last − 1 move up one, the new entry goes to
  // last + 1.
  DecoderState gapped(width, S);
  // Whatever is not copied below stays NaN, so reading the closed column would spoil the sums.
  gapped.keyCache.fill(std::numeric_limits<double>::quiet_NaN());
  gapped.valueCache.fill(std::numeric_limits<double>::quiet_NaN());
  for (int c = 0; c < width; ++c)
    for (int t = 0; t < last; ++t) {
      // Entries 0, 1, 2 and 3 go to columns 0, 2, 3 and 4, leaving column 1 closed and column 5
      // for the new entry.
      const int to = t == 0 ? 0 : t + 1;
      gapped.keyCache.setValueAtOffset(gapped.keyCache.offsetOf({0, c, 0, to}),
                                       packed.keyCache.valueAtOffset(packed.keyCache.offsetOf({0, c, 0, t})));
      gapped.valueCache.setValueAtOffset(gapped.valueCache.offsetOf({0, c, 0, to}),
                                         packed.valueCache.valueAtOffset(packed.valueCache.offsetOf({0, c, 0, t})));
    }
  // The features are filled by hand because the token's position, 4, and the column its entry is
  // written to, 5, differ here.
  MultiArray ids({1}, DataType::int32), length({1}, DataType::int32);
  ids.setValue(0, token);
  length.setValue(0, last);  // the position the token takes, whatever column its entry goes to
  // The update mask is zero except at the one column that receives the step's new key and value.
  gapped.updateMask.fill(0.0);
  gapped.updateMask.setValue(last + 1, 1);
  // The mask holds 0 for an open column and a large negative number for a closed one. Columns 0,
  // 2, 3, 4 and 5 are opened: five entries, as many as the gap-free cache has at this step.
  gapped.paddingMask.fill(-10000.0);
  for (int p = 0; p <= last + 1; ++p)
    if (p != 1) gapped.paddingMask.setValue(p, 0.0);
  DictionaryFeatureProvider in;
  in.set("input_ids", ids);
  in.set("cache_length", length);
  in.set("key_cache", gapped.keyCache);
  in.set("value_cache", gapped.valueCache);
  in.set("kv_cache_update_mask", gapped.updateMask);
  in.set("encoder_output_embeds", encoder);
  in.set("decoder_key_padding_mask", gapped.paddingMask);
  const auto logits = decoder->prediction(in)->featureValue("logits")->toFloats();
  // The two caches take different paths through the attention, whose rounding may differ, so the
  // logits are compared within a tolerance.
  EXPECT_LT(relativeError(logits, expected), 1e-5);
}

TEST(WhisperDecoder, CrossAttentionFollowsTheEncoderOutputsContents) {
  const auto config = testsupport::smallWhisperConfig();
  ImportedWhisper w(config);
  auto decoder = loadModel(w.models / "TextDecoder.mlmodelc");
  // One array reused for two windows, as a caller with an output backing does: the second window's
  // logits must be those of a decoder that never saw the first.
  MultiArray shared = encoderOutput(config, 3);
  DecoderState first(config.decoderLayers * config.dModel, 224);
  (void)first.step(*decoder, 7, 0, shared);
  const MultiArray second = encoderOutput(config, 4);
  // Overwrites the values in place, so the array stays the same object while its contents change.
  // Cross-attention keys remembered for the array alone would now be stale.
  for (std::int64_t i = 0; i < shared.count(); ++i) shared.setValue(i, second.value(i));
  // A new state leaves the decoder itself as the only place where something of the first window
  // could survive.
  DecoderState again(config.decoderLayers * config.dModel, 224);
  const auto reused = again.step(*decoder, 7, 0, shared)->featureValue("logits")->toFloats();

  auto fresh = loadModel(w.models / "TextDecoder.mlmodelc");
  DecoderState clean(config.decoderLayers * config.dModel, 224);
  const auto expected = clean.step(*fresh, 7, 0, second)->featureValue("logits")->toFloats();
  EXPECT_EQ(reused, expected);
}

// The engine decodes window after window from one encoder array it overwrites, preparing each window
// before its first step: the second window's steps must be those of a decoder that never saw the first.
TEST(WhisperDecoder, WindowsPreparedOneAfterAnotherInOneArrayGiveTheStepsOfAFreshDecoder) {
  const auto config = testsupport::smallWhisperConfig();
  ImportedWhisper w(config);
  for (const char* form : {"float16", "int8"}) {
    SCOPED_TRACE(form);
    importCheckpoint(w.checkpoint, w.temp.path() / form, form);
    const auto folder = w.temp.path() / form / "TextDecoder.mlmodelc";
    auto decoder = loadModel(folder);
    const int tokens[] = {7, 300, 17, 42};
    // With `prepared` set, the window is prepared once and the result handed to each step;
    // otherwise the options keep their defaults and the steps work from the encoder array alone.
    auto decode = [&](const Model& model, const MultiArray& encoder, bool prepared) {
      DecoderState state(config.decoderLayers * config.dModel, 224);
      PredictionOptions options;
      if (prepared) options.prepared = state.prepare(model, encoder);
      std::vector<std::vector<float>> logits;
      for (int t = 0; t < static_cast<int>(std::size(tokens)); ++t)
        logits.push_back(state.step(model, tokens[t], t, encoder, options)->featureValue("logits")->toFloats());
      return logits;
    };
    MultiArray shared = encoderOutput(config, 3);
    const auto first = decode(*decoder, shared, true);
    const MultiArray second = encoderOutput(config, 4);
    for (std::int64_t i = 0; i < shared.count(); ++i) shared.setValue(i, second.value(i));
    const auto again = decode(*decoder, shared, true);

    auto fresh = loadModel(folder);
    // The fresh decoder runs without preparing, so equality also shows that preparing a window
    // does not change its logits.
    EXPECT_EQ(again, decode(*fresh, second, false));
    // Guards the check above: if both windows gave the same logits, a stale preparation would go
    // unnoticed.
    EXPECT_NE(again, first);
  }
}

TEST(WhisperDecoder, RefusesAPreparedWindowOfAnotherArrayOrModel) {
  const auto config = testsupport::smallWhisperConfig();
  // The second model has the same shapes and only other weights, so a check of shapes could not
  // tell the two apart.
  ImportedWhisper w(config), other(config, 8);
  auto decoder = loadModel(w.models / "TextDecoder.mlmodelc");
  auto otherDecoder = loadModel(other.models / "TextDecoder.mlmodelc");
  const MultiArray encoder = encoderOutput(config, 3);
  // A preparation of a type no decoder made, for the case where the object itself is of the wrong
  // kind.
  struct Foreign final : PreparedInputs {};
  DecoderState state(config.decoderLayers * config.dModel, 224);
  struct Case {
    const char* name;
    std::shared_ptr<const PreparedInputs> prepared;
    MultiArray stepEncoder;
    const char* error;
  };
  // The first case steps with a copy whose values are equal, so the check must look at which array
  // it is, not at what it holds. The other two step with the array that was prepared, which leaves
  // the maker as the only thing wrong.
  const Case cases[] = {
      {"a copy of the array prepared", state.prepare(*decoder, encoder), encoder.copy(),
       "input feature 'encoder_output_embeds' is not the array the prepared inputs were made from"},
      {"prepared by a decoder of other weights", state.prepare(*otherDecoder, encoder), encoder,
       "the prepared inputs were made by another model"},
      {"prepared by another kind of model", std::make_shared<Foreign>(), encoder,
       "the prepared inputs were made by another model"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PredictionOptions options;
    options.prepared = c.prepared;
    try {
      (void)state.step(*decoder, 7, 0, c.stepEncoder, options);
      // Records the failure without leaving the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const ModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(WhisperDecoder, WindowsDecodedOnSeveralThreadsAtOnceGiveTheirOwnResults) {
  const auto config = testsupport::smallWhisperConfig();
  ImportedWhisper w(config);
  auto decoder = loadModel(w.models / "TextDecoder.mlmodelc");
  constexpr int kWindows = 4, kSteps = 6;
  // Sequential first: the expected logits of each window.
  std::vector<std::vector<std::vector<float>>> expected(kWindows), got(kWindows);
  for (int k = 0; k < kWindows; ++k) {
    DecoderState state(config.decoderLayers * config.dModel, 224);
    // This pass makes a new encoder array for each step, while the threads below keep one per
    // window; equal contents must give equal logits either way.
    for (int t = 0; t < kSteps; ++t)
      expected[k].push_back(
          state.step(*decoder, 20 + k + t, t, encoderOutput(config, 10 + k))->featureValue("logits")->toFloats());
  }
  // More windows than the cross-attention cache holds, interleaved on threads, sharing one model.
  std::vector<std::thread> threads;
  for (int k = 0; k < kWindows; ++k) {
    // k is captured by value because the loop goes on changing it while the thread runs. Each
    // thread appends only to got[k], and the outer vector already has its full size, so no lock is
    // needed.
    threads.emplace_back([&, k] {
      const MultiArray encoder = encoderOutput(config, 10 + k);
      DecoderState state(config.decoderLayers * config.dModel, 224);
      for (int t = 0; t < kSteps; ++t)
        got[k].push_back(state.step(*decoder, 20 + k + t, t, encoder)->featureValue("logits")->toFloats());
    });
  }
  // The results may be read only after every thread has finished writing its window.
  for (auto& t : threads) t.join();
  for (int k = 0; k < kWindows; ++k) EXPECT_EQ(got[k], expected[k]) << "window " << k;
}

TEST(WhisperDecoder, AlignmentWeightsAreTheChosenHeadsAveraged) {
  const auto config = testsupport::smallWhisperConfig();
  ImportedWhisper w(config);
  auto decoder = loadModel(w.models / "TextDecoder.mlmodelc");
  DecoderState state(config.decoderLayers * config.dModel, 224);
  auto out = state.step(*decoder, 3, 0, encoderOutput(config, 5));
  const auto weights = out->featureValue("alignment_heads_weights");
  ASSERT_TRUE(weights.has_value());
  // One row with a weight for each encoder frame: the average over heads leaves no head dimension.
  EXPECT_EQ(weights->shape(), (std::vector<int>{1, config.sourcePositions}));
  // An average of softmax rows is a distribution over the frames.
  double sum = 0;
  for (float v : weights->toFloats()) {
    EXPECT_GE(v, 0.0f);
    sum += v;
  }
  EXPECT_NEAR(sum, 1.0, 5e-3);

  // With no alignment heads chosen, the output must be missing both from the model's description
  // and from the result of a step.
  auto noHeads = config;
  noHeads.alignmentHeads.clear();
  ImportedWhisper plain(noHeads);
  auto d2 = loadModel(plain.models / "TextDecoder.mlmodelc");
  EXPECT_EQ(d2->modelDescription().output("alignment_heads_weights"), nullptr);
  DecoderState s2(noHeads.decoderLayers * noHeads.dModel, 224);
  EXPECT_FALSE(s2.step(*d2, 3, 0, encoderOutput(noHeads, 5))->featureValue("alignment_heads_weights").has_value());
}

// Each case spoils a single input and leaves the others valid, so the message must name exactly
// that feature and, for a token or position, the value it holds.
TEST(WhisperDecoder, ReportsInputsOutsideTheModel) {
  const auto config = testsupport::smallWhisperConfig();
  ImportedWhisper w(config);
  auto decoder = loadModel(w.models / "TextDecoder.mlmodelc");
  struct Case {
    const char* name;
    int token, position;
    int encoderWidth;
    const char* error;
  };
  // The upper limits are tried at the first value outside: ids run from 0 to 332, and the cache
  // has positions 0 to 223.
  const Case cases[] = {
      {"token past the vocabulary", config.vocabulary, 0, config.dModel, "input feature 'input_ids' holds token 333"},
      {"negative token", -1, 0, config.dModel, "input feature 'input_ids' holds token -1"},
      {"position past the cache", 1, 224, config.dModel, "input feature 'cache_length' holds 224"},
      {"encoder output of another width", 1, 0, config.dModel + 1, "input feature 'encoder_output_embeds' has shape"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DecoderState state(config.decoderLayers * config.dModel, 224);
    // The inputs are set directly, so the bad token or position reaches the model as it is.
    MultiArray ids({1}, DataType::int32), length({1}, DataType::int32);
    ids.setValue(0, c.token);
    length.setValue(0, c.position);
    DictionaryFeatureProvider in;
    in.set("input_ids", ids);
    in.set("cache_length", length);
    in.set("key_cache", state.keyCache);
    in.set("value_cache", state.valueCache);
    in.set("kv_cache_update_mask", state.updateMask);
    in.set("encoder_output_embeds", MultiArray({1, c.encoderWidth, 1, config.sourcePositions}, DataType::float16));
    in.set("decoder_key_padding_mask", state.paddingMask);
    try {
      (void)decoder->prediction(in);
      ADD_FAILURE() << "no error";
    } catch (const ModelError& e) {
      EXPECT_NE(std::string(e.what()).find(c.error), std::string::npos) << e.what();
    }
  }
}

TEST(WhisperPrefill, FillsNoPositionsAndChecksItsInputs) {
  const auto config = testsupport::smallWhisperConfig();
  ImportedWhisper w(config);
  auto prefill = loadModel(w.models / "TextDecoderContextPrefill.mlmodelc");
  // Runs the prefill network on one task and one language id, each a single 32-bit integer.
  auto run = [&](int task, int language) {
    MultiArray t({1}, DataType::int32), l({1}, DataType::int32);
    t.setValue(0, task);
    l.setValue(0, language);
    DictionaryFeatureProvider in;
    in.set("task", t);
    in.set("language", l);
    return prefill->prediction(in);
  };
  auto out = run(1, 300);
  // The last dimension counts the positions filled. It is 0, so the outputs keep the decoder
  // caches' width but hold no entries.
  EXPECT_EQ(out->featureValue("key_cache_prefill")->shape(),
            (std::vector<int>{1, config.decoderLayers * config.dModel, 1, 0}));
  EXPECT_EQ(out->featureValue("value_cache_prefill")->shape(),
            (std::vector<int>{1, config.decoderLayers * config.dModel, 1, 0}));
  // Task 1 was accepted above, while 2 must be refused. The language is a token id, so the
  // vocabulary size itself is the first one out of range.
  EXPECT_THROW((void)run(2, 300), ModelError);
  EXPECT_THROW((void)run(0, config.vocabulary), ModelError);
}

}  // namespace
}  // namespace quindle::platform::ml::whisper
