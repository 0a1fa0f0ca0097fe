#include "platform/desktop/x11/XErrors.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace quindle::platform::desktop::x11 {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<Display*, std::vector<XError>> errors;  // kept until a trap collects them
  std::map<Display*, std::atomic<bool>*> dead;
};

Registry& registry() {
  static Registry* r = new Registry;  // never destroyed: handlers may run during exit
  return *r;
}

// Errors outside a trap are kept up to this many per connection; the oldest go first.
constexpr std::size_t kKeptErrors = 256;

int onError(Display* display, XErrorEvent* event) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto& list = r.errors[display];
  if (list.size() >= kKeptErrors) list.erase(list.begin());
  list.push_back({event->serial, event->error_code, event->request_code});
  return 0;
}

int onIOError(Display* display) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.dead.find(display); it != r.dead.end()) it->second->store(true);
  return 0;
}

// Returning here, instead of exiting, leaves the connection marked broken: Xlib then answers every
// further call on it at once without touching the socket.
void onIOErrorExit(Display* display, void*) { onIOError(display); }

}  // namespace

// Set again at every use: a toolkit that loads Xlib later may have put its own in place.
void installErrorHandlers() {
  XSetErrorHandler(onError);
  XSetIOErrorHandler(onIOError);
}

void watchConnection(Display* display, std::atomic<bool>* dead) {
  installErrorHandlers();
  {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    r.dead[display] = dead;
  }
  XSetIOErrorExitHandler(display, onIOErrorExit, nullptr);
}

void forgetConnection(Display* display) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.errors.erase(display);
  r.dead.erase(display);
}

ErrorTrap::ErrorTrap(Display* display) : display_(display), first_(NextRequest(display)) { installErrorHandlers(); }

ErrorTrap::~ErrorTrap() = default;

std::vector<XError> ErrorTrap::collect() {
  XSync(display_, False);
  const unsigned long end = NextRequest(display_);
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.errors.find(display_);
  if (it == r.errors.end()) return {};
  std::vector<XError> mine;
  auto& list = it->second;
  auto inRange = [&](const XError& e) { return e.serial >= first_ && e.serial < end; };
  std::copy_if(list.begin(), list.end(), std::back_inserter(mine), inRange);
  list.erase(std::remove_if(list.begin(), list.end(), inRange), list.end());
  return mine;
}

}  // namespace quindle::platform::desktop::x11
