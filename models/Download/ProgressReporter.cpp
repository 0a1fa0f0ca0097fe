/*
 * Converts byte counts of running transfers into weighted fractions and hands them to the progress
 * handler. For files fetched in sequence the callback holds no state: it adds the running file's
 * bytes to a base fixed when it was made. For files fetched at once, per-file counts and finished
 * totals sit behind one mutex, and the handler runs with that mutex held, so reports leave in
 * order.
 */
#include "models/Download/ProgressReporter.h"

#include <algorithm>

namespace quindle::models {

ByteCallback ProgressReporter::liveBytesCallback(int64_t baseBytes, int64_t totalBytes, int fileIndex,
                                                 int totalFiles) const {
  if (!handler) return {};
  return [handler = handler, weight = downloadPhaseWeight, baseBytes, totalBytes, fileIndex, totalFiles](
             int64_t written, int64_t /*expected: the listing's total counts, not the response's*/) {
    if (totalBytes < 1) return;
    const int64_t sum = baseBytes + written;
    double fraction = 1.0;
    if (totalFiles >= 1) fraction = std::min(1.0, static_cast<double>(sum) / static_cast<double>(totalBytes));
    // With base 300, written 100, total 800 and weight 0.5 this reports 0.5 * 400 / 800 = 0.25.
    handler(DownloadProgress{weight * fraction, DownloadPhase::downloading(fileIndex, totalFiles)});
  };
}

ConcurrentProgress::ConcurrentProgress(ProgressReporter reporter, int64_t totalBytes, int totalFiles)
    : reporter_(std::move(reporter)), totalBytes_(totalBytes), totalFiles_(totalFiles) {}

ByteCallback ConcurrentProgress::liveBytesCallback(int fileIndex) {
  if (!reporter_.handler) return {};
  // Captures this, so the object must outlive the transfers that hold the callback.
  return [this, fileIndex](int64_t written, int64_t) {
    if (totalBytes_ < 1) return;
    platform::sync::MutexLock lock(mutex_);
    // Assigned, not added: written is the file's running total, and a restarted file simply lowers
    // its entry.
    inFlightBytes_[fileIndex] = written;
    emitLocked(completedFiles_);
  };
}

int ConcurrentProgress::fileCompleted(int fileIndex, int64_t size) {
  platform::sync::MutexLock lock(mutex_);
  inFlightBytes_.erase(fileIndex);
  // An unknown size of -1 counts as 0 bytes.
  completedBytes_ += std::max<int64_t>(size, 0);
  completedFiles_ += 1;
  emitLocked(completedFiles_);
  return completedFiles_;
}

void ConcurrentProgress::emitLocked(int phaseFiles) {
  int64_t inFlight = 0;
  for (const auto& [index, bytes] : inFlightBytes_) inFlight += bytes;
  double fraction = 1.0;
  if (totalFiles_ >= 1) {
    if (totalBytes_ < 1) {
      fraction = static_cast<double>(phaseFiles) / totalFiles_;
    } else {
      fraction = static_cast<double>(completedBytes_ + inFlight) / static_cast<double>(totalBytes_);
    }
    fraction = std::min(fraction, 1.0);
  }
  // If a restart lowers the sum from 60 to 20 of 100 bytes at weight 0.5, 0.30 is reported again
  // instead of 0.10.
  maxFraction_ = std::max(maxFraction_, reporter_.downloadPhaseWeight * fraction);
  if (reporter_.handler) {
    reporter_.handler(DownloadProgress{maxFraction_, DownloadPhase::downloading(phaseFiles, totalFiles_)});
  }
}

}  // namespace quindle::models
