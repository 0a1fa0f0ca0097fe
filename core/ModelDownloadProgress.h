// How far the model's download is, as the downloader sees it: the fraction done, the size of the model's
// files as the hub lists them and what of it was on disk already, so that the window can say how much is
// fetched and that an interrupted download resumes.
#pragma once

#include <cstdint>

namespace quindle::core {

struct ModelDownloadProgress {
  double fraction = 0;            // 0 to 1
  std::int64_t totalBytes = 0;    // 0 while unknown (the hub listed no sizes)
  std::int64_t presentBytes = 0;  // there before this download began: more than 0 when it resumes

  bool operator==(const ModelDownloadProgress&) const = default;
};

}  // namespace quindle::core
