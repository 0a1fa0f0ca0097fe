// The tray button's drawing: the time label, a new pill only when the label changes, and the microphone
// only when it is not already there.
#include "app/tray/StatusItemIcon.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/tray/StatusItem.h"

namespace quindle::app {
namespace {

class Button final : public StatusItem {
 public:
  void showMicrophone() override {
    drawn.emplace_back("mic");
    image = true;
  }
  void showPill(const std::string& label) override {
    drawn.push_back(label);
    image = true;
  }
  [[nodiscard]] bool hasImage() const override { return image; }
  void popUpMenu(const StatusMenu&) override {}

  std::vector<std::string> drawn;
  bool image = false;
};

TEST(StatusItemIcon, FormatsTheTruncatedSecondsAsMinutesAndSeconds) {
  struct Case {
    double seconds;
    const char* text;
  };
  const std::vector<Case> cases = {
      {0, "0:00"},
      {7, "0:07"},
      {59.9, "0:59"},
      {60.0, "1:00"},
      {65, "1:05"},
      {720, "12:00"},
      {3599.99, "59:59"},
      {6000, "100:00"},
      {-3, "0:00"},
      {std::nan(""), "0:00"},
      {std::numeric_limits<double>::infinity(), "0:00"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seconds);
    EXPECT_EQ(StatusItemIcon::format(c.seconds), c.text);
  }
}

TEST(StatusItemIcon, ThirtyTicksASecondRedrawThePillOnceASecond) {
  Button button;
  StatusItemIcon icon;
  icon.button = &button;
  icon.render(false, 0);
  EXPECT_EQ(button.drawn, std::vector<std::string>{"mic"});

  for (int tick = 0; tick <= 90; ++tick) icon.render(true, tick / 30.0);
  EXPECT_EQ(button.drawn, (std::vector<std::string>{"mic", "0:00", "0:01", "0:02", "0:03"}));
  EXPECT_EQ(icon.lastLabel, "0:03");
  EXPECT_TRUE(icon.wasRecording);

  icon.render(false, 0);
  for (int i = 0; i < 100; ++i) icon.render(false, 0);
  EXPECT_EQ(button.drawn.back(), "mic");
  EXPECT_EQ(button.drawn.size(), 6u);
  EXPECT_FALSE(icon.lastLabel.has_value());

  // The next recording starts at the same label as the one before ended with: drawn again all the same.
  icon.render(true, 0);
  EXPECT_EQ(button.drawn.back(), "0:00");
}

TEST(StatusItemIcon, WithoutAButtonNothingIsDrawn) {
  StatusItemIcon icon;
  icon.render(true, 5);
  icon.render(false, 0);
  EXPECT_FALSE(icon.wasRecording);
  EXPECT_FALSE(icon.lastLabel.has_value());
}

}  // namespace
}  // namespace quindle::app
