#pragma once
// Turns byte counts into DownloadProgress reports. The handler may be called from any thread.
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "models/Download/DownloadProgress.h"
#include "platform/foundation/sync/Mutex.h"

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
  void emitLocked(int phaseFiles) REQUIRES(mutex_);

  ProgressReporter reporter_;
  int64_t totalBytes_;
  int totalFiles_;
  platform::sync::Mutex mutex_;
  std::map<int, int64_t> inFlightBytes_ GUARDED_BY(mutex_);
  int64_t completedBytes_ GUARDED_BY(mutex_) = 0;
  int completedFiles_ GUARDED_BY(mutex_) = 0;
  double maxFraction_ GUARDED_BY(mutex_) = 0;
};

}  // namespace quindle::models
