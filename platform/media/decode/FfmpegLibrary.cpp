#include "platform/media/decode/FfmpegLibrary.h"

#include <array>
#include <vector>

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

void find(SharedLibraries& libraries, Library& library) {
#define QUINDLE_FFMPEG_FIND(name) library.name = reinterpret_cast<decltype(&::name)>(libraries.find(#name));
  QUINDLE_FFMPEG_FUNCTIONS(QUINDLE_FFMPEG_FIND)
#undef QUINDLE_FFMPEG_FIND
}

}  // namespace

const Library& library() {
  static const auto loaded = loadLibrary<Library>(std::vector<const char*>(kLibraries.begin(), kLibraries.end()),
                                                  "Audio cannot be decoded", find);
  if (!loaded.error.empty()) throw MediaError(loaded.error);
  return loaded.functions;
}

}  // namespace quindle::platform::media::ffmpeg
