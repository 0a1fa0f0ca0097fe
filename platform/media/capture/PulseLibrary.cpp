#include "platform/media/capture/PulseLibrary.h"

#include "platform/foundation/system/SharedLibraries.h"
#include "platform/media/MediaError.h"

namespace quindle::platform::media::pulse {
namespace {

// The client library's one major version since PulseAudio 0.9; PipeWire's server speaks to it too.
constexpr const char* kLibrary = "libpulse.so.0";

void find(SharedLibraries& libraries, Library& library) {
#define QUINDLE_PULSE_FIND(name) library.name = reinterpret_cast<decltype(&::name)>(libraries.find(#name));
  QUINDLE_PULSE_FUNCTIONS(QUINDLE_PULSE_FIND)
#undef QUINDLE_PULSE_FIND
}

}  // namespace

const Library& library() {
  static const auto loaded = loadLibrary<Library>({kLibrary}, "Cannot reach the sound server", find);
  if (!loaded.error.empty()) throw MediaError(loaded.error);
  return loaded.functions;
}

}  // namespace quindle::platform::media::pulse
