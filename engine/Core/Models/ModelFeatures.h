/*
 * Gives each model call a typed record on either side of the prediction. A pipeline step fills an
 * input record, the model looks its features up by name, and the step wraps the returned provider
 * in the matching output record. The inherited constructors accept such a provider, while the
 * array constructors build one. Nothing is checked at construction: a missing output shows up only
 * when its accessor is called. The shaped-array accessors go through the plain ones and then
 * convert to 16-bit floats, so absence is handled in one place.
 */
#pragma once
// The input and output feature records of the four Whisper models, with the exact feature names the
// compiled models use. Input records keep the arrays they are given by reference (no copy); output
// records wrap the provider a prediction returned. A required output that is missing makes its accessor
// throw platform::ml::ModelError naming the feature; the optional alignment weights read as absent.
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "platform/ml/FeatureProvider.h"
#include "platform/ml/ShapedArray.h"

namespace quindle::engine {

using platform::ml::FeatureProvider;
using platform::ml::Float16;
using platform::ml::MultiArray;
using platform::ml::ShapedArray;

// Feeds one window of samples to the mel model. featureArray returns the address of the member, so
// the record must outlive every use of that pointer.
class MelSpectrogramInput final : public FeatureProvider {
 public:
  // Inside the parentheses the name means the parameter, not the member, so the move takes from
  // the argument. The other input records rely on the same rule.
  explicit MelSpectrogramInput(MultiArray audio) : audio(std::move(audio)) {}
  explicit MelSpectrogramInput(const ShapedArray<float>& audio) : audio(audio.toMultiArray()) {}
  MultiArray audio;
  [[nodiscard]] std::set<std::string> featureNames() const override;
  [[nodiscard]] const MultiArray* featureArray(std::string_view name) const override;
};

// Carries mel features into the encoder. Its feature has the same name as the mel model's output,
// so that array can be passed on as it is.
class AudioEncoderInput final : public FeatureProvider {
 public:
  explicit AudioEncoderInput(MultiArray melspectrogram_features)
      : melspectrogram_features(std::move(melspectrogram_features)) {}
  explicit AudioEncoderInput(const ShapedArray<float>& melspectrogram_features)
      : melspectrogram_features(melspectrogram_features.toMultiArray()) {}
  MultiArray melspectrogram_features;
  [[nodiscard]] std::set<std::string> featureNames() const override;
  [[nodiscard]] const MultiArray* featureArray(std::string_view name) const override;
};

// Bundles the seven features the text decoder reads in one prediction. The encoder's result goes
// in under the name it had as an output.
class TextDecoderInput final : public FeatureProvider {
 public:
  // All seven parameters have the same type, so swapping two of them, such as key_cache and
  // value_cache, still compiles and feeds the model the wrong data. Keep the order when adding or
  // moving one.
  TextDecoderInput(MultiArray input_ids, MultiArray cache_length, MultiArray key_cache, MultiArray value_cache,
                   MultiArray kv_cache_update_mask, MultiArray encoder_output_embeds,
                   MultiArray decoder_key_padding_mask)
      : input_ids(std::move(input_ids)),
        cache_length(std::move(cache_length)),
        key_cache(std::move(key_cache)),
        value_cache(std::move(value_cache)),
        kv_cache_update_mask(std::move(kv_cache_update_mask)),
        encoder_output_embeds(std::move(encoder_output_embeds)),
        decoder_key_padding_mask(std::move(decoder_key_padding_mask)) {}
  // The ids and the cache length are 32-bit integers and the other five are floats, so here the
  // compiler catches some mix-ups. It delegates to the constructor above, which keeps the member
  // setup in one place.
  TextDecoderInput(const ShapedArray<std::int32_t>& input_ids, const ShapedArray<std::int32_t>& cache_length,
                   const ShapedArray<float>& key_cache, const ShapedArray<float>& value_cache,
                   const ShapedArray<float>& kv_cache_update_mask, const ShapedArray<float>& encoder_output_embeds,
                   const ShapedArray<float>& decoder_key_padding_mask)
      : TextDecoderInput(input_ids.toMultiArray(), cache_length.toMultiArray(), key_cache.toMultiArray(),
                         value_cache.toMultiArray(), kv_cache_update_mask.toMultiArray(),
                         encoder_output_embeds.toMultiArray(), decoder_key_padding_mask.toMultiArray()) {}
  // Members are initialised in this declaration order, whatever order the constructor lists them
  // in; keep the two alike.
  MultiArray input_ids;
  MultiArray cache_length;
  MultiArray key_cache;
  MultiArray value_cache;
  MultiArray kv_cache_update_mask;
  MultiArray encoder_output_embeds;
  MultiArray decoder_key_padding_mask;
  [[nodiscard]] std::set<std::string> featureNames() const override;
  [[nodiscard]] const MultiArray* featureArray(std::string_view name) const override;
};

// Holds the two inputs of the model that prefills the decoder's caches. The typed constructor
// takes both as 32-bit integers, so swapping them is not caught by the compiler.
class TextDecoderCachePrefillInput final : public FeatureProvider {
 public:
  TextDecoderCachePrefillInput(MultiArray task, MultiArray language)
      : task(std::move(task)), language(std::move(language)) {}
  TextDecoderCachePrefillInput(const ShapedArray<std::int32_t>& task, const ShapedArray<std::int32_t>& language)
      : task(task.toMultiArray()), language(language.toMultiArray()) {}
  MultiArray task;
  MultiArray language;
  [[nodiscard]] std::set<std::string> featureNames() const override;
  [[nodiscard]] const MultiArray* featureArray(std::string_view name) const override;
};

/// Common part of the output records: forwards to the wrapped provider.
class ModelOutput : public FeatureProvider {
 public:
  // The unique pointer a prediction returns converts to this shared one, so the record keeps the
  // result alive, and copies of the record share one provider.
  explicit ModelOutput(std::shared_ptr<const FeatureProvider> features) : provider(std::move(features)) {}
  // May be null; lookups then find nothing and required throws for whatever name is asked.
  std::shared_ptr<const FeatureProvider> provider;
  [[nodiscard]] std::set<std::string> featureNames() const override;
  [[nodiscard]] const MultiArray* featureArray(std::string_view name) const override;

 protected:
  // For outputs the caller cannot do without: it returns an array by value or throws, whereas
  // featureArray returns a pointer that may be null.
  [[nodiscard]] MultiArray required(std::string_view name) const;
};

// The mel model's result, whose single array is the encoder's input.
class MelSpectrogramOutput final : public ModelOutput {
 public:
  using ModelOutput::ModelOutput;
  explicit MelSpectrogramOutput(MultiArray melspectrogram_features);
  [[nodiscard]] MultiArray melspectrogramFeatures() const { return required("melspectrogram_features"); }
  // Converts anew on each call, as the other shaped-array accessors do, so a caller that reads
  // many elements should keep the result.
  [[nodiscard]] ShapedArray<Float16> melspectrogram_featuresShapedArray() const {
    return ShapedArray<Float16>::from(melspectrogramFeatures());
  }
};

// The encoder's result, which the text decoder takes in as encoder_output_embeds.
class AudioEncoderOutput final : public ModelOutput {
 public:
  using ModelOutput::ModelOutput;
  explicit AudioEncoderOutput(MultiArray encoder_output_embeds);
  [[nodiscard]] MultiArray encoder_output_embeds() const { return required("encoder_output_embeds"); }
  [[nodiscard]] ShapedArray<Float16> encoder_output_embedsShapedArray() const {
    return ShapedArray<Float16>::from(encoder_output_embeds());
  }
};

// One decoder prediction's result. The logits and both cache updates are required, but each is
// checked only when it is read.
class TextDecoderOutput final : public ModelOutput {
 public:
  using ModelOutput::ModelOutput;
  /// `argmax` (the index of the largest logit) is accepted and not kept.
  TextDecoderOutput(MultiArray logits, MultiArray key_cache_updates, MultiArray value_cache_updates,
                    const MultiArray& argmax);
  [[nodiscard]] MultiArray logits() const { return required("logits"); }
  [[nodiscard]] MultiArray key_cache_updates() const { return required("key_cache_updates"); }
  [[nodiscard]] MultiArray value_cache_updates() const { return required("value_cache_updates"); }
  [[nodiscard]] std::optional<MultiArray> alignment_heads_weights() const;
  [[nodiscard]] ShapedArray<Float16> logitsShapedArray() const { return ShapedArray<Float16>::from(logits()); }
  [[nodiscard]] ShapedArray<Float16> key_cache_updatesShapedArray() const {
    return ShapedArray<Float16>::from(key_cache_updates());
  }
  [[nodiscard]] ShapedArray<Float16> value_cache_updatesShapedArray() const {
    return ShapedArray<Float16>::from(value_cache_updates());
  }
  // Absent weights stay absent here instead of throwing, so test the result before using it.
  [[nodiscard]] std::optional<ShapedArray<Float16>> alignment_heads_weightsShapedArray() const;
};

// The prefill model's result. Each accessor checks its own feature alone: a provider with just
// key_cache_prefill serves that one and throws for the other.
class TextDecoderCachePrefillOutput final : public ModelOutput {
 public:
  using ModelOutput::ModelOutput;
  TextDecoderCachePrefillOutput(MultiArray key_cache_prefill, MultiArray value_cache_prefill);
  [[nodiscard]] MultiArray key_cache_prefill() const { return required("key_cache_prefill"); }
  [[nodiscard]] MultiArray value_cache_prefill() const { return required("value_cache_prefill"); }
  [[nodiscard]] ShapedArray<Float16> key_cache_prefillShapedArray() const {
    return ShapedArray<Float16>::from(key_cache_prefill());
  }
  [[nodiscard]] ShapedArray<Float16> value_cache_prefillShapedArray() const {
    return ShapedArray<Float16>::from(value_cache_prefill());
  }
};

}  // namespace quindle::engine
