// app/audio/: recording — the microphone, the recording file, silence trimming and meetings' two sources.
// Uses base/ only.
//
// What the dictation model needs of a microphone recorder: start, stop with every sample, and the sink that
// holds the samples and the level while it runs. AudioRecorder records from the sound server; tests put
// a scripted recorder in its place.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "app/audio/AudioSink.h"

namespace quindle::app {

// A recorder that cannot start; what() is the text the user sees.
class RecorderError : public std::runtime_error {
 public:
  enum class Kind { noInput, noConverter, server };
  RecorderError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
  [[nodiscard]] Kind kind() const noexcept { return kind_; }

  // The localised texts of the two kinds that have their own.
  [[nodiscard]] static RecorderError noInput();
  [[nodiscard]] static RecorderError noConverter();

 private:
  Kind kind_;
};

class Recorder {
 public:
  virtual ~Recorder() = default;

  // Begins capture into sink(), which is emptied first; does nothing while running. Throws RecorderError
  // (or another std::exception) and stays stopped when the input cannot be opened.
  virtual void start() = 0;
  // Ends capture and returns every sample since the start; empty, touching nothing, when not running.
  virtual std::vector<float> stop() = 0;
  [[nodiscard]] virtual bool isRunning() const = 0;
  [[nodiscard]] virtual AudioSink& sink() = 0;

 protected:
  Recorder() = default;
  Recorder(const Recorder&) = default;
  Recorder& operator=(const Recorder&) = default;
};

}  // namespace quindle::app
