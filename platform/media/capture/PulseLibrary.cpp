#include "platform/media/capture/PulseLibrary.h"

#include <string>

#include "platform/foundation/system/SharedLibraries.h"
#include "platform/media/MediaError.h"

namespace quindle::platform::media::pulse {
namespace {

// The client library's one major version since PulseAudio 0.9; PipeWire's server speaks to it too.
constexpr const char* kLibrary = "libpulse.so.0";

struct Loaded {
  Library library;
  std::string error;  // empty when every function was found
};

Loaded load() {
  Loaded loaded;
  SharedLibraries libraries({kLibrary}, "Cannot reach the sound server");
#define QUINDLE_PULSE_FIND(name) loaded.library.name = reinterpret_cast<decltype(&::name)>(libraries.find(#name));
  QUINDLE_PULSE_FUNCTIONS(QUINDLE_PULSE_FIND)
#undef QUINDLE_PULSE_FIND
  loaded.error = libraries.error();
  return loaded;
}

}  // namespace

const Library& library() {
  static const Loaded loaded = load();
  if (!loaded.error.empty()) throw MediaError(loaded.error);
  return loaded.library;
}

}  // namespace quindle::platform::media::pulse
