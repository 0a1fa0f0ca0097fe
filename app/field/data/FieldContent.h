// The field as one immutable value per show or redraw: what the dictation controller handed to show(), the
// shape to draw and the callbacks through which clicks, drags and menu choices leave the field. It holds no
// state; describeField() (FieldDescription.h) turns it into elements.
#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>

#include "app/field/data/FieldBand.h"
#include "app/theme/Color.h"

namespace quindle::app {

struct FieldContent {
  using TimePoint = std::chrono::steady_clock::time_point;

  std::string icon;  // a symbol name, or "fn" for the letters; also picks the short title
  DynamicColor tint = DynamicColor::fixed(0, 0);
  std::string title;                    // already localised
  std::optional<std::string> subtitle;  // already localised
  bool big = false;                     // handed through; nothing here depends on it
  std::optional<TimePoint> countdownEnd;
  std::optional<FieldBand> band;
  std::function<void()> onTap;
  std::optional<std::string> action;  // caption of the wide field's glowing button
  std::function<void()> onClose;
  std::function<void()> onOpenApp;
  FieldMode mode = FieldMode::wide;
  std::function<void()> onMinimize;
  std::function<void()> onExpand;
  std::function<void(const std::string&)> onLayout;  // "wide", "square" or "tall"
  std::function<void(bool)> onDrag;                  // false while moving, true at the end

  // Widths of the band row's paste switch, Enter switch and cancel button; the click self-test aims at them.
  static constexpr std::array<double, 3> partWidths = {142, 116, 142};
};

}  // namespace quindle::app
