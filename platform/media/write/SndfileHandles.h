// Owner for a libsndfile handle. Only platform/media includes this header.
#pragma once

#include <sndfile.h>

#include <memory>

namespace quindle::platform::media::sndfile {

struct Closer {
  void operator()(SNDFILE* file) const { sf_close(file); }
};
using FilePtr = std::unique_ptr<SNDFILE, Closer>;

}  // namespace quindle::platform::media::sndfile
