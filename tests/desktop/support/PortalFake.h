// The desktop portals faked on a test bus (python3-dbusmock with tests/desktop/portal/portal_template.py):
// started on a desktop's session bus, or on a bus of its own; the test presses and releases the fake's
// shortcuts and reads the calls it took.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/foundation/process/ChildProcess.h"
#include "tests/desktop/support/TestDesktop.h"

namespace quindle::testsupport {

class PortalFake {
 public:
  // On `desktop`'s bus, with the template's `parameters` (a JSON object); nullptr with `why`.
  [[nodiscard]] static std::unique_ptr<PortalFake> start(const TestDesktop& desktop, const std::string& parameters,
                                                         std::string& why);
  // On a session bus of its own (desktop() names it).
  [[nodiscard]] static std::unique_ptr<PortalFake> startWithOwnBus(const std::string& parameters, std::string& why);
  ~PortalFake();
  PortalFake(const PortalFake&) = delete;
  PortalFake& operator=(const PortalFake&) = delete;

  bool press(const std::string& id);
  bool release(const std::string& id);
  // With the "color_scheme" parameter: the desktop's scheme becomes `scheme` (0 none, 1 dark, 2 light),
  // announced with SettingChanged.
  bool setColorScheme(unsigned scheme);
  // The calls the fake took, as dbusmock's GetCalls prints them.
  [[nodiscard]] std::string calls() const;
  [[nodiscard]] const TestDesktop& desktop() const { return desktop_; }

 private:
  PortalFake() = default;
  bool launch(const std::string& parameters, std::string& why);
  bool mockCall(const char* method, const std::string& argument);  // argument in dbus-send's form

  TestDesktop desktop_;
  std::string folder_;  // the own bus's folder, removed at the end
  std::optional<platform::process::ChildProcess> bus_;
  std::optional<platform::process::ChildProcess> mock_;
};

}  // namespace quindle::testsupport
