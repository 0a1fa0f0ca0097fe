// What pasting asks of the desktop's accessibility: what the keyboard focus is in, and whether the
// permission to observe and send keys was granted but has gone stale.
//
// An X display grants that permission for as long as it can be opened, so the real probe never finds it
// stale; the cache and its log rule stand so that a desktop where it can go stale only brings its probe.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/base/Scheduler.h"

namespace quindle::app::AutoPaste {

// What has the keyboard focus, with a text naming it for log lines and notes ("AXTextField",
// "nichts im Fokus", "keine Bedienungshilfen", …).
struct Target {
  enum class Kind { textField, noTextField, unknown };
  Kind kind = Kind::unknown;
  std::string text;

  [[nodiscard]] static Target textField(std::string text) { return {Kind::textField, std::move(text)}; }
  [[nodiscard]] static Target noTextField(std::string text) { return {Kind::noTextField, std::move(text)}; }
  [[nodiscard]] static Target unknown(std::string text) { return {Kind::unknown, std::move(text)}; }

  // The case and its text as log lines show them: textField("AXTextField").
  [[nodiscard]] std::string printed() const;

  friend bool operator==(const Target&, const Target&) = default;
};

// The focus answer when keys may not be observed or sent.
inline constexpr std::string_view kNoAccessibility = "keine Bedienungshilfen";

// Remembers the last probe of a stale grant for 2.0 s, since the grant is read by every redraw of the
// field and every delivery decision, and logs once each time the grant turns stale.
class StaleGrantCache {
 public:
  using Clock = std::function<Scheduler::TimePoint()>;

  static constexpr double kCacheSeconds = 2.0;
  static constexpr std::string_view kStaleLine =
      "accessibility grant is STALE: the display accepts the connection but refuses synthetic keys";

  StaleGrantCache(std::function<bool()> probe, Clock now, std::function<void(std::string_view)> log);

  [[nodiscard]] bool stale();

 private:
  struct Probed {
    Scheduler::TimePoint at;
    bool stale = false;
  };

  std::function<bool()> probe_;
  Clock now_;
  std::function<void(std::string_view)> log_;
  std::optional<Probed> last_;
};

// Whether the grant is stale, through the process's cache. Main thread only.
[[nodiscard]] bool staleGrant();

}  // namespace quindle::app::AutoPaste
