// The element that has the keyboard focus in an application, read from the accessibility bus (AT-SPI
// over D-Bus): its role, whether it or an ancestor is editable, and whether its value can be set. The
// whole reading takes at most the time limit, however the application behaves: one that hangs or is
// stopped costs the limit and reads as failed with kFocusTimedOut. Also wakes the bus's applications
// (org.a11y.Status.IsEnabled), so that toolkits that expose their elements only on demand do so.
//
// Thread rules: one thread owns a reader; its calls block that thread for at most the time limit.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "platform/desktop/atspi/FocusClass.h"

namespace quindle::platform::desktop::atspi {

class FocusReader {
 public:
  static constexpr std::chrono::milliseconds kLimit{500};

  // Reads on the session bus at `sessionBus` (a D-Bus address); an empty one fails every reading with
  // kFocusNoBus. Connects on first use and again after the bus has gone.
  explicit FocusReader(std::string sessionBus);
  ~FocusReader();
  FocusReader(const FocusReader&) = delete;
  FocusReader& operator=(const FocusReader&) = delete;

  // The focused element of the application with process id `pid`, within `limit`. Its active window
  // is searched first, then its other windows.
  [[nodiscard]] FocusReading read(int pid, std::chrono::milliseconds limit = kLimit);

  // Asks the bus launcher to turn accessibility on, once per reader: true once it has said yes.
  bool wake();

 private:
  struct Buses;
  std::string sessionBus_;
  std::unique_ptr<Buses> buses_;
  bool woken_ = false;
};

}  // namespace quindle::platform::desktop::atspi
