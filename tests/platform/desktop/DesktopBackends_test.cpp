// The backend each desktop function gets from what the probe found, and what is named as missing.
#include "platform/desktop/DesktopBackends.h"

#include <gtest/gtest.h>

namespace quindle::platform::desktop {
namespace {

using F = DesktopFunction;
using B = Backend;

DesktopCapabilities x11Desktop() {
  DesktopCapabilities c;
  c.sessionType = "x11";
  c.x11Display = ":1";
  c.x11Answers = true;
  return c;
}

DesktopCapabilities swayDesktop(bool xwayland) {
  DesktopCapabilities c;
  c.sessionType = "wayland";
  c.currentDesktop = "sway";
  c.waylandDisplay = "wayland-1";
  c.waylandAnswers = true;
  c.x11Display = xwayland ? ":0" : "";
  c.x11Answers = xwayland;
  c.globals = {{kDataControlWlr, 2}, {kVirtualKeyboard, 1}, {kLayerShell, 4}, {kForeignToplevel, 3}};
  c.swaySocket = "/run/user/1000/sway-ipc.sock";
  return c;
}

DesktopCapabilities gnomeDesktop() {
  DesktopCapabilities c;
  c.sessionType = "wayland";
  c.currentDesktop = "GNOME";
  c.waylandDisplay = "wayland-0";
  c.waylandAnswers = true;
  c.x11Display = ":0";
  c.x11Answers = true;
  c.mutter = true;
  c.portals = {{"org.freedesktop.portal.GlobalShortcuts", 1}};
  return c;
}

struct Case {
  const char* name;
  DesktopCapabilities caps;
  std::vector<B> backends;  // keys, paste, clipboard, front window
  std::vector<F> missing;
  const char* fixMentions;  // in every missing function's fix; nullptr when nothing is missing
};

class Choice : public ::testing::TestWithParam<Case> {};

TEST_P(Choice, GivesEachFunctionItsBackendAndNamesWhatIsMissingWithAFix) {
  const Case& c = GetParam();
  const auto choice = chooseBackends(c.caps);
  ASSERT_EQ(choice.functions.size(), 4u);
  const std::vector<F> order = {F::keys, F::paste, F::clipboard, F::frontWindow};
  for (std::size_t i = 0; i < order.size(); ++i) {
    EXPECT_EQ(choice.functions[i].function, order[i]);
    EXPECT_EQ(choice.backend(order[i]), c.backends[i]) << functionName(order[i]);
  }
  const auto missing = choice.missing();
  std::vector<F> missingFunctions;
  for (const auto& m : missing) {
    missingFunctions.push_back(m.function);
    ASSERT_NE(c.fixMentions, nullptr);
    EXPECT_NE(m.fix.find(c.fixMentions), std::string::npos) << functionName(m.function) << ": " << m.fix;
  }
  EXPECT_EQ(missingFunctions, c.missing);
}

INSTANTIATE_TEST_SUITE_P(
    Desktops, Choice,
    ::testing::Values(Case{"PlainX11", x11Desktop(), {B::x11, B::x11, B::x11, B::x11}, {}, nullptr},
                      Case{"SwayWithXWayland",
                           swayDesktop(true),
                           {B::swayIpc, B::virtualKeyboard, B::dataControl, B::swayIpc},
                           {},
                           nullptr},
                      Case{"SwayWithoutXWayland",
                           swayDesktop(false),
                           {B::swayIpc, B::virtualKeyboard, B::dataControl, B::swayIpc},
                           {},
                           nullptr},
                      Case{"SwayStartedOutsideIt",
                           [] {
                             auto c = swayDesktop(true);
                             c.swaySocket.clear();
                             return c;
                           }(),
                           {B::x11, B::virtualKeyboard, B::dataControl, B::x11},
                           {F::keys, F::frontWindow},
                           "swaymsg exec quindle"},
                      Case{"Hyprland",
                           [] {
                             auto c = swayDesktop(true);
                             c.currentDesktop = "Hyprland";
                             c.swaySocket.clear();
                             c.hyprlandSocket = "/run/user/1000/hypr/abc/.socket.sock";
                             return c;
                           }(),
                           {B::hyprlandIpc, B::virtualKeyboard, B::dataControl, B::hyprlandIpc},
                           {},
                           nullptr},
                      // GNOME: the X11 clipboard reaches Wayland windows through XWayland; keys and typing reach X11
                      // windows only.
                      Case{"GnomeWithXWayland",
                           gnomeDesktop(),
                           {B::x11, B::x11, B::x11, B::x11},
                           {F::keys, F::paste, F::frontWindow},
                           "GNOME and KDE"},
                      Case{"GnomeWithoutXWayland",
                           [] {
                             auto c = gnomeDesktop();
                             c.x11Display.clear();
                             c.x11Answers = false;
                             return c;
                           }(),
                           {B::none, B::none, B::none, B::none},
                           {F::keys, F::paste, F::clipboard, F::frontWindow},
                           ""},
                      Case{"NoDisplayAtAll",
                           DesktopCapabilities{},
                           {B::none, B::none, B::none, B::none},
                           {F::keys, F::paste, F::clipboard, F::frontWindow},
                           "inside the desktop session"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Choice, AWaylandDisplayThatDoesNotAnswerIsNamedAndX11ServesAsBefore) {
  auto caps = x11Desktop();
  caps.waylandDisplay = "wayland-9";
  const auto choice = chooseBackends(caps);
  EXPECT_FALSE(choice.wayland);
  EXPECT_TRUE(choice.missing().empty()) << "on X11 every function is there";
  EXPECT_NE(choice.displayProblem.find("WAYLAND_DISPLAY=wayland-9"), std::string::npos) << choice.displayProblem;
  EXPECT_NE(choice.displayProblem.find("unset WAYLAND_DISPLAY"), std::string::npos) << choice.displayProblem;
  EXPECT_TRUE(chooseBackends(x11Desktop()).displayProblem.empty());
}

TEST(ProbeTable, IsOneLineWithWhatWasFoundAndWhatWasChosen) {
  const auto caps = swayDesktop(true);
  const auto line = probeTable(caps, chooseBackends(caps));
  EXPECT_EQ(line.find('\n'), std::string::npos);
  for (const char* part :
       {"session=wayland", "WAYLAND_DISPLAY=wayland-1 (answers)", "DISPLAY=:0 (answers)",
        "zwlr_data_control_manager_v1=v2", "ext_data_control_manager_v1=-", "zwp_virtual_keyboard_manager_v1=v1",
        "sway=yes", "hyprland=-",
        "chosen: keys=sway-ipc paste=virtual-keyboard clipboard=data-control front-window=sway-ipc"}) {
    EXPECT_NE(line.find(part), std::string::npos) << part << " in " << line;
  }
  const auto gnome = gnomeDesktop();
  const auto gnomeLine = probeTable(gnome, chooseBackends(gnome));
  EXPECT_NE(gnomeLine.find("GlobalShortcuts=v1"), std::string::npos) << gnomeLine;
  EXPECT_NE(gnomeLine.find("keys=x11(x11-windows-only)"), std::string::npos) << gnomeLine;
  EXPECT_NE(gnomeLine.find("mutter=yes"), std::string::npos) << gnomeLine;
}

}  // namespace
}  // namespace quindle::platform::desktop
