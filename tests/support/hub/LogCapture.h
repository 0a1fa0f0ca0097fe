#pragma once
// Collects the package logger's entries for one scope in place of the system log.
#include <mutex>
#include <string>
#include <vector>

#include "models/AppLogger.h"

namespace quindle::testing {

class LogCapture {
 public:
  LogCapture() {
    previous_ = models::AppLogger::setSystemLogSink([this](const models::AppLogger::Entry& e) {
      std::lock_guard lock(mutex_);
      entries_.push_back(e);
    });
  }
  ~LogCapture() { models::AppLogger::setSystemLogSink(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<models::AppLogger::Entry> entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
  }
  // Messages of one level (and category, when given), in order.
  std::vector<std::string> messages(models::AppLogger::Level level, const std::string& category = "") const {
    std::vector<std::string> out;
    for (const auto& e : entries()) {
      if (e.level == level && (category.empty() || e.category == category)) out.push_back(e.message);
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<models::AppLogger::Entry> entries_;
  models::AppLogger::Sink previous_;
};

}  // namespace quindle::testing
