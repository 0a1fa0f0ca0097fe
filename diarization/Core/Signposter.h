#pragma once
// Timed intervals around the diarizer's expensive stages. The system's points-of-interest
// intervals have no Linux counterpart, so an interval is one debug line under its subsystem and
// the category "PointsOfInterest" when it ends: "<name>: <seconds> s". Safe from any thread.
#include <chrono>
#include <string>

#include "models/AppLogger.h"

namespace quindle::diarization {

class Signposter {
 public:
  static constexpr const char* kSubsystem = "com.kelvarra.diarization";
  static constexpr const char* kCategory = "PointsOfInterest";

  Signposter() : logger_(kSubsystem, kCategory) {}

  // An open interval; ending it twice writes one line.
  class Interval {
   public:
    Interval(const Signposter* owner, std::string name)
        : owner_(owner), name_(std::move(name)), begin_(std::chrono::steady_clock::now()) {}
    void end();

   private:
    const Signposter* owner_;
    std::string name_;
    std::chrono::steady_clock::time_point begin_;
    bool ended_ = false;
  };

  [[nodiscard]] Interval beginInterval(std::string name) const { return Interval(this, std::move(name)); }

 private:
  models::AppLogger logger_;
};

}  // namespace quindle::diarization
