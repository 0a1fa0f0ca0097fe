// The small types the floating field passes between its controller, the field and its rows: the field's
// shape, the closures through which the field shows and steers the running dictation, and one dictation
// that waits in the queue. Main thread only, like the whole display.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quindle::app {

// The field's shape; `pill` is the field minimised to a narrow bar.
enum class FieldMode { wide, square, tall, pill };

// The shape for the stored preferences: minimised wins over everything, then "square" and "tall" (exactly
// so written); any other layout text is the wide field.
[[nodiscard]] FieldMode fieldModeFor(bool minimized, std::string_view layout);

// One earlier dictation that still waits.
struct FieldQueueItem {
  int number = 0;                    // the dictation's number; also identifies the row
  std::string status;                // already localised
  std::optional<std::string> label;  // its target; absent: the cursor
  std::function<void()> pick;        // chooses another target for this dictation only
};

// The closures of the running dictation. The first four are always set; an empty std::function among the
// others means "absent", which is not the same as a closure that is present and gives nothing (an
// `awayFrom` that gives no text). The field calls them afresh at every drawing, so they must be cheap,
// free of side effects and give the same answer while nothing changed.
struct FieldBand {
  std::function<bool()> insertOn;
  std::function<void(bool)> setInsert;
  std::function<void(bool)> setEnter;
  std::function<void()> onCancel;
  std::function<std::optional<std::string>()> targetLabel;
  std::function<void()> pickTarget;
  std::function<std::optional<std::string>()> awayFrom;
  std::function<void()> goBack;
  std::function<void()> takeHere;
  std::function<bool()> paused;
  std::function<void(bool)> setPaused;
  std::function<bool()> keysActive;
  std::function<std::vector<FieldQueueItem>()> queue;
  std::function<std::optional<int>()> currentNumber;

  // Bands for the documentation pictures: `insertOn` gives true (demo) or false (demoOff), the three
  // actions do nothing, every optional closure is absent.
  [[nodiscard]] static FieldBand demo();
  [[nodiscard]] static FieldBand demoOff();

  // What the field reads, with an absent closure giving its default.
  [[nodiscard]] std::optional<std::string> awayText() const;  // the text of `awayFrom`, if any
  [[nodiscard]] bool isAway() const { return awayText().has_value(); }
  // The target or away row: `targetLabel` present (never called for this), or `awayFrom` giving a text.
  [[nodiscard]] bool hasSecondRow() const;
  [[nodiscard]] std::optional<std::string> targetText() const;
  [[nodiscard]] std::vector<FieldQueueItem> queueItems() const;
  [[nodiscard]] bool keys() const { return keysActive ? keysActive() : false; }
  [[nodiscard]] bool isPaused() const { return paused ? paused() : false; }
  [[nodiscard]] std::optional<int> number() const { return currentNumber ? currentNumber() : std::nullopt; }
};

}  // namespace quindle::app
