// The four shapes of the field description, each filling a builder in top-down coordinates. Internal to the
// floating field; describeField() (FieldDescription.h) picks one and finishes the description.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/field/data/FieldParts.h"

namespace quindle::app::fieldparts {

// What one drawing reads from the view and the band, each closure called once.
struct FieldInput {
  const FieldContent& view;
  const FieldPrefs& prefs;
  std::optional<int> remaining;
  std::optional<std::string> away;  // the text of `awayFrom`
  bool targetLine = false;          // `targetLabel` present, or away
  std::vector<FieldQueueItem> queue;
  std::string shortTitle;

  [[nodiscard]] bool counting() const { return remaining && *remaining >= 1; }
  [[nodiscard]] Size size() const;
};

void wideField(FieldBuilder& b, const FieldInput& in);
void squareField(FieldBuilder& b, const FieldInput& in);
void tallField(FieldBuilder& b, const FieldInput& in);
void pillField(FieldBuilder& b, const FieldInput& in);

}  // namespace quindle::app::fieldparts
