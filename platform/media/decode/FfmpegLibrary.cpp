#include "platform/media/decode/FfmpegLibrary.h"

#include <array>
#include <string>

#include "platform/foundation/system/SharedLibraries.h"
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
  SharedLibraries libraries(std::vector<const char*>(kLibraries.begin(), kLibraries.end()), "Audio cannot be decoded");
#define QUINDLE_FFMPEG_FIND(name) loaded.library.name = reinterpret_cast<decltype(&::name)>(libraries.find(#name));
  QUINDLE_FFMPEG_FUNCTIONS(QUINDLE_FFMPEG_FIND)
#undef QUINDLE_FFMPEG_FIND
  loaded.error = libraries.error();
  return loaded;
}

}  // namespace

const Library& library() {
  static const Loaded loaded = load();
  if (!loaded.error.empty()) throw MediaError(loaded.error);
  return loaded.library;
}

}  // namespace quindle::platform::media::ffmpeg
