// The Whisper special-token ids of one tokenizer. Ids below `specialTokenBegin` are text tokens, ids from
// `timeTokenBegin` on are timestamps.
#pragma once

#include <cstdint>

namespace quindle::engine {

struct SpecialTokens {
  std::int64_t endToken = 50257;
  std::int64_t englishToken = 50259;
  std::int64_t noSpeechToken = 50362;
  std::int64_t noTimestampsToken = 50363;
  std::int64_t specialTokenBegin = 50257;
  std::int64_t startOfPreviousToken = 50361;
  std::int64_t startOfTranscriptToken = 50258;
  std::int64_t timeTokenBegin = 50364;
  std::int64_t transcribeToken = 50359;
  std::int64_t translateToken = 50358;
  std::int64_t whitespaceToken = 220;
};

}  // namespace quindle::engine
