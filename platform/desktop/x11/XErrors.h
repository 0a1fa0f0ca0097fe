// X protocol errors without Xlib's default of ending the process. A process-wide handler keeps each
// error of a connection until an ErrorTrap collects it; a lost connection marks that connection dead
// instead of exiting. Thread rules: any thread; each Display is used by one thread at a time.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <cstdint>
#include <vector>

namespace quindle::platform::desktop::x11 {

struct XError {
  unsigned long serial = 0;     // of the request that failed
  unsigned char errorCode = 0;  // BadAccess, BadValue, ...
  unsigned char requestCode = 0;
};

// Installs the process-wide handlers (again); every other function here calls it.
void installErrorHandlers();

// Makes a lost connection set `dead` instead of ending the process. `dead` must outlive `display`.
void watchConnection(Display* display, std::atomic<bool>* dead);
// Drops what the handlers keep of `display`; call before closing it.
void forgetConnection(Display* display);

// Collects the errors of the requests made on `display` between its construction and collect().
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* display);
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  ~ErrorTrap();

  // Waits for the server to answer every request made so far (one round trip) and returns their errors.
  [[nodiscard]] std::vector<XError> collect();

 private:
  Display* display_;
  unsigned long first_;
};

}  // namespace quindle::platform::desktop::x11
