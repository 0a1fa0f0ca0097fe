// A session-bus connection on a thread of its own, for the desktop portals: their answers come as
// signals, often after a dialog the user takes their time with, so nothing here may wait on the
// application's loop. Work is handed to the bus thread with run(); the portal classes call their
// callbacks from there, and the application moves them to its own loop (Scheduler::post).
//
// Thread rules: run() from any thread; everything it runs, and every callback, runs on the bus thread.
#pragma once

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>

struct _GDBusConnection;
struct _GMainContext;
struct _GMainLoop;
struct _GVariant;

namespace quindle::platform::desktop::portal {

inline constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

// The answer of a portal request: 0 granted, 1 the user cancelled, 2 refused otherwise; the results
// (a{sv}, borrowed for the call).
using RequestDone = std::function<void(unsigned response, _GVariant* results)>;

class PortalBus {
 public:
  // Connects to `address` (empty: DBUS_SESSION_BUS_ADDRESS); nullptr with `why` when it cannot.
  [[nodiscard]] static std::unique_ptr<PortalBus> open(const std::string& address, std::string& why);
  ~PortalBus();
  PortalBus(const PortalBus&) = delete;
  PortalBus& operator=(const PortalBus&) = delete;

  void run(std::function<void()> work);
  // Runs `work` on the bus thread and waits for it; from the bus thread itself it runs at once.
  void runAndWait(const std::function<void()>& work);
  [[nodiscard]] _GDBusConnection* connection() const { return connection_; }

  // On the bus thread: calls `method` of the portal's `interface` with `parameters` (a floating tuple whose
  // options carry handle_token `token`) and reports the request's Response; a call that fails reports 2
  // with no results.
  void request(const char* interface, const char* method, _GVariant* parameters, const std::string& token,
               RequestDone done);
  // A token unique in this process ("quindle_7").
  [[nodiscard]] std::string token();

 private:
  PortalBus() = default;

  _GMainContext* context_ = nullptr;
  _GMainLoop* loop_ = nullptr;
  _GDBusConnection* connection_ = nullptr;
  std::thread thread_;
  unsigned counter_ = 0;
  struct Pending;
  std::set<Pending*> pending_;  // requests not yet answered, freed with the bus
  // Ends request `p` with its Response (results borrowed), on the bus thread.
  static void finish(Pending* p, unsigned response, _GVariant* results);
};

}  // namespace quindle::platform::desktop::portal
