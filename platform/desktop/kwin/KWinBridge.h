// Our side of the KWin script: a D-Bus object on a session-bus connection of its own that the reporter
// script (KWinScript) calls with kwin's windows, the script loaded into kwin and run through
// org.kde.KWin /Scripting, and window activation by a one-shot script per request. kwin reports on its
// own: reading the windows never waits on kwin; only opening (the first report) and activation wait,
// each at most `limit`. The reporter is unloaded from kwin when the bridge goes.
// Thread rules: any thread; the D-Bus object runs on the connection's thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/desktop/kwin/KWinReport.h"

namespace quindle::platform::desktop::portal {
class PortalBus;
}

namespace quindle::platform::desktop::kwin {

inline constexpr const char* kKWinService = "org.kde.KWin";
inline constexpr const char* kReportPath = "/com/tarnwick/dictation/KWinWindows";
inline constexpr const char* kReportInterface = "com.tarnwick.dictation.KWinWindows";

// A window as the bridge keeps it: kwin's report, a number of our own that stays the window's for the
// session (kwin's ids are texts), and when it was last seen active (0: never).
struct KnownWindow {
  KWinWindow window;
  std::uint64_t number = 0;
  std::uint64_t activeSince = 0;  // grows with every activation seen
  bool focused = false;
};

class KWinBridge {
 public:
  struct Options {
    std::string bus;                         // the session bus address; empty: DBUS_SESSION_BUS_ADDRESS
    std::string folder;                      // where the script files are written for kwin to read
    std::string plugin = "quindle-windows";  // the reporter's name in kwin
    std::chrono::milliseconds limit{2000};
  };

  // Loads and runs the reporter and waits for its first report; nullptr with `why` when kwin is not on the
  // bus, refuses the script, or the script does not report within the limit.
  [[nodiscard]] static std::unique_ptr<KWinBridge> open(const Options& options, std::string& why);
  ~KWinBridge();
  KWinBridge(const KWinBridge&) = delete;
  KWinBridge& operator=(const KWinBridge&) = delete;

  // kwin's windows as last reported, in kwin's order.
  [[nodiscard]] std::vector<KnownWindow> windows() const;
  // Asks kwin to activate the window of `number`; false when the window is not known, kwin did not have
  // it, or did not answer within the limit.
  bool activate(std::uint64_t number);
  // How many reports arrived: for waiting until kwin has reported a change.
  [[nodiscard]] std::uint64_t reports() const;
  // Waits (at most the limit) for a report after the `seen`-th.
  bool waitForReport(std::uint64_t seen) const;

 private:
  explicit KWinBridge(Options options);
  void received(const std::string& method, const std::string& json);
  bool loadAndRun(const std::string& plugin, const std::string& script, std::string& why);
  void unload(const std::string& plugin);

  Options options_;
  std::unique_ptr<portal::PortalBus> bus_;
  unsigned registration_ = 0;
  std::string reporterFile_;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  std::vector<KnownWindow> windows_;
  std::map<std::string, std::uint64_t> numbers_;      // kwin's id -> our number
  std::map<std::string, std::uint64_t> activeSince_;  // kwin's id -> activation count when last active
  std::string lastActive_;
  std::uint64_t activations_ = 0;
  std::uint64_t nextNumber_ = 1;
  std::uint64_t reports_ = 0;
  std::map<unsigned long, bool> answers_;  // activation requests answered: found or not
  unsigned long nextRequest_ = 1;

  friend struct BridgeCalls;
};

}  // namespace quindle::platform::desktop::kwin
