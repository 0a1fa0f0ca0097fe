// The recordings whose conversion a quit or a crash cut (marked beside them, see ConversionMarks): once the
// model is ready they are converted by themselves, one after another, as "Jetzt umwandeln" would; each
// entry says while it waits that its conversion was cut, and once converted that it was converted after
// the restart. Main thread; made once the dictation model exists, after the history took the recordings
// that had no entry.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "app/base/Subscription.h"
#include "app/model/AppState.h"
#include "app/model/History.h"

namespace quindle::app {

class ResumedConversions {
 public:
  ResumedConversions(AppState& state, History& history, std::filesystem::path folder);
  ResumedConversions(const ResumedConversions&) = delete;
  ResumedConversions& operator=(const ResumedConversions&) = delete;

  // The status of an entry whose conversion waits, and of one converted after the restart.
  static constexpr const char* kWaitingStatus = "Umwandlung unterbrochen, wird umgewandelt";
  static constexpr const char* kConvertedStatus = "nach dem Neustart umgewandelt";

 private:
  struct Recording {
    History::Uuid id;
    std::string name;
  };

  void next();
  void finished();
  [[nodiscard]] const History::Entry* entry(const History::Uuid& id) const;

  AppState& state_;
  History& history_;
  std::filesystem::path folder_;
  std::deque<Recording> waiting_;
  std::optional<Recording> current_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
  Subscription readyWatch_;
  Subscription convertingWatch_;
};

}  // namespace quindle::app
