#include "tests/support/TwoVoiceTalk.h"

#include <cstdint>
#include <map>

namespace quindle::testsupport {

namespace {

constexpr int kTalkSampleRate = 16000;
// The room noise: some 50 dB below the speech.
constexpr float kRoomNoise = 0.003f;

// The voice's variant kind: "de+m6" → 'm', "de+f5" → 'f', anything else 0.
char variantKind(const std::string& voice) {
  const auto plus = voice.find('+');
  return plus == std::string::npos || plus + 2 > voice.size() ? '\0' : voice[plus + 1];
}

}  // namespace

std::optional<TwoVoiceTalk> twoVoiceTalk(const TrainedModel& model, int turns, int perTurn, std::string& why) {
  std::map<std::string, std::vector<HeldOut>> byVoice;
  for (HeldOut& item : model.heldOut()) {
    if (item.language != "de" || item.voice.empty()) continue;
    if (item.referenceHypothesis.find_first_not_of(' ') == std::string::npos) continue;
    byVoice[item.voice].push_back(std::move(item));
  }
  // The most recordings per kind; of equal counts the first voice in name order, so the choice repeats.
  const auto most = [&](char kind) -> const std::pair<const std::string, std::vector<HeldOut>>* {
    const std::pair<const std::string, std::vector<HeldOut>>* best = nullptr;
    for (const auto& entry : byVoice) {
      if (variantKind(entry.first) == kind && (!best || entry.second.size() > best->second.size())) best = &entry;
    }
    return best;
  };
  const auto* male = most('m');
  const auto* female = most('f');
  if (!male || !female || turns < 2 || perTurn < 1) {
    why = "the held-out recordings have no German male and female voice variant with words";
    return std::nullopt;
  }
  TwoVoiceTalk talk{male->first, female->first, {}, {}};
  std::size_t spoken[2] = {0, 0};
  std::uint32_t noise = 7;  // a fixed linear congruential sequence: the same talk every time
  for (int turn = 0; turn < turns; ++turn) {
    const int voice = turn % 2;
    const auto& recordings = (voice == 0 ? male : female)->second;
    const std::size_t from = talk.samples.size();
    for (int piece = 0; piece < perTurn; ++piece) {
      const std::vector<float> speech = model.audio(recordings[spoken[voice]++ % recordings.size()]);
      talk.samples.insert(talk.samples.end(), speech.begin(), speech.end());
      talk.samples.resize(talk.samples.size() + kTalkSampleRate * 3 / 2, 0.0f);
    }
    talk.turns.push_back({voice, static_cast<double>(from) / kTalkSampleRate,
                          static_cast<double>(talk.samples.size()) / kTalkSampleRate});
    if (voice != 0) continue;
    for (std::size_t i = from; i < talk.samples.size(); ++i) {
      noise = noise * 1664525u + 1013904223u;
      talk.samples[i] += kRoomNoise * static_cast<float>(static_cast<double>(noise >> 8) / 8388608.0 - 1.0);
    }
  }
  return talk;
}

}  // namespace quindle::testsupport
