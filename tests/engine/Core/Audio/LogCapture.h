// Collects the engine log's messages at debug level for the life of the object.
#pragma once

#include "engine/Core/Common/Logging.h"

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

namespace quindle::testing {

// The mutex member keeps the class from being copied or moved, which the installed callback relies
// on because it holds this object's address.
class EngineLogCapture {
 public:
  EngineLogCapture() {
    engine::Logging::shared().setLogLevel(engine::Logging::LogLevel::debug);
    engine::Logging::shared().setLoggingCallback([this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    });
  }
  ~EngineLogCapture() {
    // The callback goes first, since a line logged after destruction would otherwise be pushed
    // into a dead vector.
    engine::Logging::shared().setLoggingCallback(nullptr);
    engine::Logging::shared().setLogLevel(engine::Logging::LogLevel::none);
  }
  [[nodiscard]] std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  [[nodiscard]] bool contains(const std::string& text) const {
    // Searches the copy that lines() returns, so the mutex is not held meanwhile; text must lie
    // within one message.
    const auto all = lines();
    return std::any_of(all.begin(), all.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace quindle::testing
