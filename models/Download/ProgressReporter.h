#pragma once
// Turns byte counts into DownloadProgress reports. The handler may be called from any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "models/Download/DownloadProgress.h"

namespace quindle::models {

using ProgressHandler = std::function<void(const DownloadProgress&)>;
// (bytes written so far, expected bytes) of one running file transfer.
using ByteCallback = std::function<void(int64_t written, int64_t expected)>;

struct ProgressReporter {
  ProgressHandler handler;
  double downloadPhaseWeight = 1.0;

  // The callback of one file of a sequence whose earlier files make baseBytes; empty without a handler.
  [[nodiscard]] ByteCallback liveBytesCallback(int64_t baseBytes, int64_t totalBytes, int fileIndex,
                                               int totalFiles) const;
};

// Progress of several files fetched at once; reports never go down, also when a file restarts.
class ConcurrentProgress {
 public:
  ConcurrentProgress(ProgressReporter reporter, int64_t totalBytes, int totalFiles);

  [[nodiscard]] ByteCallback liveBytesCallback(int fileIndex);
  // Records a finished file (downloaded, created empty or already present); gives the files done.
  int fileCompleted(int fileIndex, int64_t size);

 private:
  void emitLocked(int phaseFiles);

  ProgressReporter reporter_;
  int64_t totalBytes_;
  int totalFiles_;
  std::mutex mutex_;
  std::map<int, int64_t> inFlightBytes_;  // guarded by mutex_
  int64_t completedBytes_ = 0;            // guarded by mutex_
  int completedFiles_ = 0;                // guarded by mutex_
  double maxFraction_ = 0;                // guarded by mutex_
};

}  // namespace quindle::models
