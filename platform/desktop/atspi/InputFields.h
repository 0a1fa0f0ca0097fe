// The input field of an application's window on the accessibility bus (AT-SPI over D-Bus): found with
// TextAreaSearch in the window the caller names by title (its main window) and then in its active window,
// given the keyboard focus (Component.GrabFocus), and located on the screen (Component.GetExtents). Every
// operation returns within its time limit however the application behaves; an application that hangs,
// no bus, or an application not on the bus reads as no field.
//
// Thread rules: one thread owns an object; its calls block that thread for at most their limits.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

namespace quindle::platform::desktop::atspi {

// An element on the bus: the application's bus name and the element's object path.
struct FieldRef {
  std::string bus;
  std::string path;
  friend bool operator==(const FieldRef&, const FieldRef&) = default;
};

// Screen pixels, origin at the top left.
struct FieldBox {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const FieldBox&, const FieldBox&) = default;
};

class InputFields {
 public:
  static constexpr std::chrono::milliseconds kFindLimit{1000};
  static constexpr std::chrono::milliseconds kCallLimit{500};

  // On the session bus at `sessionBus` (a D-Bus address); an empty one finds nothing. Connects on first
  // use and again after the bus has gone.
  explicit InputFields(std::string sessionBus);
  ~InputFields();
  InputFields(const InputFields&) = delete;
  InputFields& operator=(const InputFields&) = delete;

  // The input field of the application with process `pid`: searched in its window named `mainTitle`
  // (skipped when nothing or no window has that name), then in its active window.
  [[nodiscard]] std::optional<FieldRef> find(int pid, const std::optional<std::string>& mainTitle,
                                             std::chrono::milliseconds limit = kFindLimit);
  // Asks the element for the keyboard focus; true when it said it took it.
  bool grabFocus(const FieldRef& field, std::chrono::milliseconds limit = kCallLimit);
  // Where the element is on the screen; nothing when that cannot be read.
  [[nodiscard]] std::optional<FieldBox> extents(const FieldRef& field, std::chrono::milliseconds limit = kCallLimit);

 private:
  struct Buses;
  [[nodiscard]] bool connected(std::chrono::steady_clock::time_point deadline);

  std::string sessionBus_;
  std::unique_ptr<Buses> buses_;
};

}  // namespace quindle::platform::desktop::atspi
