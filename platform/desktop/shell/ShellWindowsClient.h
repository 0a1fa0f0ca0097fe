// Asks our GNOME Shell extension over the session bus (org.gnome.Shell,
// /com/tarnwick/dictation/ShellWindows): the window list, the window in front, activating one. Each call
// is answered within `limit` or fails with the reason; a shell without the extension enabled fails every
// call, said so in the reason.
// Thread rules: any thread, one call at a time.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/desktop/shell/ShellWindowList.h"

struct _GDBusConnection;
struct _GVariant;

namespace quindle::platform::desktop::shell {

inline constexpr const char* kExtensionUuid = "quindle-windows@tarnwick.com";
inline constexpr const char* kShellService = "org.gnome.Shell";
inline constexpr const char* kShellWindowsPath = "/com/tarnwick/dictation/ShellWindows";
inline constexpr const char* kShellWindowsInterface = "com.tarnwick.dictation.ShellWindows";

class ShellWindowsClient {
 public:
  // On the bus at `address` (empty: DBUS_SESSION_BUS_ADDRESS); nullptr with `why` when it cannot be reached.
  [[nodiscard]] static std::unique_ptr<ShellWindowsClient> open(
      const std::string& address, std::string& why, std::chrono::milliseconds limit = std::chrono::milliseconds(500));
  ~ShellWindowsClient();
  ShellWindowsClient(const ShellWindowsClient&) = delete;
  ShellWindowsClient& operator=(const ShellWindowsClient&) = delete;

  [[nodiscard]] std::optional<ShellWindowList> list(std::string& why);
  // The window in front; nothing with `why` empty when none has the focus.
  [[nodiscard]] std::optional<ShellWindow> front(std::string& why);
  // Whether the shell had the window and was asked to activate it; nothing with `why` when the call failed.
  [[nodiscard]] std::optional<bool> activate(std::uint64_t id, std::string& why);

 private:
  ShellWindowsClient() = default;
  // The reply (owned) of `method`, or nullptr with `why`.
  [[nodiscard]] _GVariant* call(const char* method, _GVariant* parameters, const char* reply, std::string& why);

  _GDBusConnection* connection_ = nullptr;
  std::chrono::milliseconds limit_{500};
};

}  // namespace quindle::platform::desktop::shell
