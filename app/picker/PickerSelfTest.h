// The target picker's part of the hidden self-test modes: the key test of the window test, which opens a
// private picker off every screen, closes it with esc and picks the cursor row with the 0 key by sending
// key events to its panel, and prints one "[windowtest] " line; and the documentation picture
// "16_zielliste.png", the picker with two columns over a blue-grey gradient at two pixels a point.
// Main thread of a Qt application.
#pragma once

#include <QImage>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace quindle::app {

class Scheduler;

namespace PickerSelfTest {

// Runs the key test and returns its line, after handing it to `print`.
std::string keyTest(Scheduler& scheduler, const std::function<void(std::string_view)>& print);

// The picture at `scale` pixels a point: 620 × 300 points.
[[nodiscard]] QImage renderSnapshot(double scale);
// Writes "16_zielliste.png" into the folder (replacing it atomically); nothing when it cannot be made.
void snapshot(const std::filesystem::path& folder);

}  // namespace PickerSelfTest
}  // namespace quindle::app
