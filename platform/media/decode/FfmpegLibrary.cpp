#include "platform/media/decode/FfmpegLibrary.h"

#include <dlfcn.h>

#include <array>
#include <string>

#include "platform/media/MediaError.h"

namespace quindle::platform::media::ffmpeg {
namespace {

#define QUINDLE_STRING(x) #x
#define QUINDLE_SONAME(base, major) base ".so." QUINDLE_STRING(major)
// The versions the headers describe: another major version lays its structures out differently.
constexpr std::array<const char*, 4> kLibraries = {QUINDLE_SONAME("libavutil", LIBAVUTIL_VERSION_MAJOR),
                                                   QUINDLE_SONAME("libavcodec", LIBAVCODEC_VERSION_MAJOR),
                                                   QUINDLE_SONAME("libavformat", LIBAVFORMAT_VERSION_MAJOR),
                                                   QUINDLE_SONAME("libswresample", LIBSWRESAMPLE_VERSION_MAJOR)};
#undef QUINDLE_SONAME
#undef QUINDLE_STRING

struct Loaded {
  Library library;
  std::string error;  // empty when every function was found
};

Loaded load() {
  Loaded loaded;
  std::array<void*, kLibraries.size()> handles{};
  for (std::size_t i = 0; i < kLibraries.size(); ++i) {
    // Never closed: the functions are used until the process ends.
    handles[i] = ::dlopen(kLibraries[i], RTLD_NOW | RTLD_LOCAL);
    if (handles[i] == nullptr) {
      const char* why = ::dlerror();
      loaded.error = std::string("Audio cannot be decoded: FFmpeg's ") + kLibraries[i] + " cannot be loaded (" +
                     (why != nullptr ? why : "unknown error") + ")";
      return loaded;
    }
  }
  const auto find = [&](const char* name) -> void* {
    for (void* handle : handles) {
      if (void* symbol = ::dlsym(handle, name)) return symbol;
    }
    if (loaded.error.empty()) loaded.error = std::string("Audio cannot be decoded: FFmpeg has no function ") + name;
    return nullptr;
  };
#define QUINDLE_FFMPEG_FIND(name) loaded.library.name = reinterpret_cast<decltype(&::name)>(find(#name));
  QUINDLE_FFMPEG_FUNCTIONS(QUINDLE_FFMPEG_FIND)
#undef QUINDLE_FFMPEG_FIND
  return loaded;
}

}  // namespace

const Library& library() {
  static const Loaded loaded = load();
  if (!loaded.error.empty()) throw MediaError(loaded.error);
  return loaded.library;
}

}  // namespace quindle::platform::media::ffmpeg
