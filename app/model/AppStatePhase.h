// Which phase dictation is in, with the payload some phases carry: the download's progress and size, the
// recognised text or the message shown for an error.
#pragma once

#include <cstdint>
#include <string>

namespace quindle::app {

struct AppStatePhase {
  enum class Kind { downloadingModel, result, error, idle, recording, transcribing };

  Kind kind = Kind::idle;
  double progress = 0;  // downloadingModel: 0…1
  std::string text;     // result: the trimmed text; error: the localised message
  // downloadingModel: the model's files as the hub lists them (0 while unknown), and what of them was on
  // disk before this download began (more than 0: it resumes an interrupted one).
  std::int64_t totalBytes = 0;
  std::int64_t presentBytes = 0;

  [[nodiscard]] static AppStatePhase idle() { return {}; }
  [[nodiscard]] static AppStatePhase recording() { return {Kind::recording, 0, {}}; }
  [[nodiscard]] static AppStatePhase transcribing() { return {Kind::transcribing, 0, {}}; }
  [[nodiscard]] static AppStatePhase downloadingModel(double progress, std::int64_t totalBytes = 0,
                                                      std::int64_t presentBytes = 0) {
    return {Kind::downloadingModel, progress, {}, totalBytes, presentBytes};
  }
  [[nodiscard]] static AppStatePhase result(std::string text) { return {Kind::result, 0, std::move(text)}; }
  [[nodiscard]] static AppStatePhase error(std::string text) { return {Kind::error, 0, std::move(text)}; }

  // Same kind and, for the payload kinds, the same payload: progress compared as a number (a NaN
  // progress equals nothing), texts as strings.
  friend bool operator==(const AppStatePhase& a, const AppStatePhase& b) {
    if (a.kind != b.kind) return false;
    switch (a.kind) {
      case Kind::downloadingModel:
        return a.progress == b.progress && a.totalBytes == b.totalBytes && a.presentBytes == b.presentBytes;
      case Kind::result:
      case Kind::error:
        return a.text == b.text;
      default:
        return true;
    }
  }
};

}  // namespace quindle::app
