/*
 * Replaces decoding with scripted answers: each entry point takes a snapshot of its inputs through
 * record(), stores it, and then consults its script. Attempts and language detections are kept in
 * separate lists, each numbered from 0.
 */
#include "tests/support/ScriptedTextDecoder.h"

#include "engine/Core/Common/WhisperError.h"
#include "engine/Core/Text/TokenSampler.h"

namespace quindle::testsupport {

using namespace engine;

DecodeCall ScriptedTextDecoder::record(const platform::ml::MultiArray& encoderOutput, const DecodingInputs& inputs,
                                       TokenSampling& sampler, const DecodingOptions& options) const {
  DecodeCall call;
  call.attempt = static_cast<int>(calls.size());
  // Only a GreedyTokenSampler reveals its temperature; with another sampler the field stays 0.
  if (auto* greedy = dynamic_cast<GreedyTokenSampler*>(&sampler)) call.temperature = greedy->temperature.toFloat();
  call.options = options;
  call.startCacheLength = static_cast<int>(inputs.cacheLength.value(0));
  call.initialPrompt = inputs.initialPrompt;
  // The cast drops the fraction, so 3.9 is recorded as 3; window markers should be distinct whole
  // numbers.
  call.encoderFirstValue = encoderOutput.count() > 0 ? static_cast<int>(encoderOutput.value(0)) : 0;
  return call;
}

DecodingResult ScriptedTextDecoder::decodeText(const platform::ml::MultiArray& encoderOutput,
                                               DecodingInputs& decoderInputs, TokenSampling& sampler,
                                               const DecodingOptions& options, const TranscriptionCallback& callback) {
  // Taken before the cache position moves: an attempt entering at 0 logs 0 and leaves 7, so a next
  // attempt logging 7 shows that nothing reset it.
  const DecodeCall call = record(encoderOutput, decoderInputs, sampler, options);
  calls.push_back(call);
  // Real decoding leaves the cache position where the text ended.
  decoderInputs.cacheLength.setValue(0, call.startCacheLength + 7);
  if (!script) return DecodingResult{};
  return script(call, callback);
}

DecodingResult ScriptedTextDecoder::detectLanguage(const platform::ml::MultiArray& encoderOutput,
                                                   DecodingInputs& decoderInputs, TokenSampling& sampler,
                                                   const DecodingOptions& options, platform::ml::Float16) {
  DecodeCall call = record(encoderOutput, decoderInputs, sampler, options);
  // record() numbers by decodeText calls, so the attempt is replaced with the count of earlier
  // detections.
  call.attempt = static_cast<int>(detections.size());
  detections.push_back(call);
  // A missing detection script and a script returning nullopt both end in the exception below,
  // after the call was logged.
  auto answer = detection ? detection(call) : std::nullopt;
  if (!answer) throw WhisperError::decodingFailed("Language detection failed");
  return *answer;
}

}  // namespace quindle::testsupport
