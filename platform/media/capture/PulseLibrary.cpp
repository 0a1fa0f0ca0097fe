#include "platform/media/capture/PulseLibrary.h"

#include <dlfcn.h>

#include <string>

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
  // Never closed: the functions are used until the process ends.
  void* handle = ::dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = ::dlerror();
    loaded.error = std::string("Cannot reach the sound server: PulseAudio's ") + kLibrary + " cannot be loaded (" +
                   (why != nullptr ? why : "unknown error") + ")";
    return loaded;
  }
  const auto find = [&](const char* name) -> void* {
    void* symbol = ::dlsym(handle, name);
    if (symbol == nullptr && loaded.error.empty())
      loaded.error = std::string("Cannot reach the sound server: ") + kLibrary + " has no function " + name;
    return symbol;
  };
#define QUINDLE_PULSE_FIND(name) loaded.library.name = reinterpret_cast<decltype(&::name)>(find(#name));
  QUINDLE_PULSE_FUNCTIONS(QUINDLE_PULSE_FIND)
#undef QUINDLE_PULSE_FIND
  return loaded;
}

}  // namespace

const Library& library() {
  static const Loaded loaded = load();
  if (!loaded.error.empty()) throw MediaError(loaded.error);
  return loaded.library;
}

}  // namespace quindle::platform::media::pulse
