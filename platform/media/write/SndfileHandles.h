// Owner for a libsndfile handle, and the creation of a new sound file. Only platform/media includes this
// header.
#pragma once

#include <sndfile.h>

#include <filesystem>
#include <memory>
#include <string>

namespace quindle::platform::media::sndfile {

struct Closer {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using FilePtr = std::unique_ptr<SNDFILE, Closer>;

// The container a file name asks for: SF_FORMAT_CAF for ".caf", SF_FORMAT_WAV for ".wav" (in any case),
// 0 for anything else.
[[nodiscard]] int containerFor(const std::filesystem::path& path);

struct NewFile {
  FilePtr file;         // empty when the file could not be made
  int fd = -1;          // the descriptor `file` owns
  std::string error;    // why not, when `file` is empty
  int errorNumber = 0;  // the system's errno for it, when the system refused
};

// Makes a file that did not exist before (an existing one is never written over) and opens it for writing
// in `info`'s format, its header already written. On failure nothing is left behind.
[[nodiscard]] NewFile createExclusive(const std::filesystem::path& path, SF_INFO info);

}  // namespace quindle::platform::media::sndfile
