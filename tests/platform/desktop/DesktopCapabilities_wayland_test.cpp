// The start-up probe on real desktops: a headless sway with XWayland, the plain X11 test desktop, and
// an environment whose WAYLAND_DISPLAY points nowhere.
#include "platform/desktop/DesktopCapabilities.h"

#include "platform/desktop/DesktopBackends.h"
#include "tests/desktop/support/TestDesktop.h"

#include <gtest/gtest.h>

#include <map>

namespace quindle::platform::desktop {
namespace {

// Stands in for the process's environment, so a probe sees the variables in the map and no others.
// The closure owns the map, because the parameter is gone by the time the probe asks. A name that
// is not in the map gives an empty string, so unset and empty are the same to the probe.
EnvironmentLookup environmentOf(std::map<std::string, std::string> variables) {
  return [variables = std::move(variables)](const char* name) {
    const auto found = variables.find(name);
    return found == variables.end() ? std::string() : found->second;
  };
}

TEST(DesktopProbe, OnSwayFindsTheCompositorsMeansAndChoosesThemForEveryFunction) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  const auto caps = probeDesktop(environmentOf({{"XDG_SESSION_TYPE", "wayland"},
                                                {"XDG_CURRENT_DESKTOP", "sway"},
                                                {"WAYLAND_DISPLAY", desktop.wayland},
                                                {"DISPLAY", desktop.display},
                                                {"SWAYSOCK", desktop.swaysock},
                                                {"DBUS_SESSION_BUS_ADDRESS", desktop.bus}}));
  // Sway and its XWayland both answer, so the choice below is a real preference for the
  // compositor's means and not the only way left.
  EXPECT_TRUE(caps.waylandAnswers);
  EXPECT_TRUE(caps.x11Answers) << "XWayland";
  for (const char* global : {kDataControlWlr, kVirtualKeyboard, kLayerShell, kForeignToplevel}) {
    EXPECT_TRUE(caps.hasGlobal(global)) << global;
  }
  EXPECT_EQ(caps.swaySocket, desktop.swaysock);
  // No variable of Hyprland's is in the map, and the desktop's name is sway.
  EXPECT_TRUE(caps.hyprlandSocket.empty());
  EXPECT_FALSE(caps.kwin);
  EXPECT_FALSE(caps.mutter);
  const auto choice = chooseBackends(caps);
  // An empty list means that every function found a backend without a notice to the user.
  EXPECT_TRUE(choice.missing().empty());
  EXPECT_TRUE(choice.displayProblem.empty());
  const auto line = probeTable(caps, choice);
  // One unbroken piece of the table is searched for, so this fixes the order of the four functions
  // as well as their backends.
  EXPECT_NE(line.find("chosen: keys=sway-ipc paste=virtual-keyboard clipboard=data-control front-window=sway-ipc"),
            std::string::npos)
      << line;

  // Without SWAYSOCK (started outside sway) the keys reach X11 windows only, and the notice says how to
  // start it from sway.
  const auto outside = probeDesktop(environmentOf(
      {{"XDG_CURRENT_DESKTOP", "sway"}, {"WAYLAND_DISPLAY", desktop.wayland}, {"DISPLAY", desktop.display}}));
  // The list is copied out of a choice that lives only for this statement.
  const auto missing = chooseBackends(outside).missing();
  // Asserted rather than expected, since front() on an empty list is undefined.
  ASSERT_FALSE(missing.empty());
  // The keys have to come first in the list, not merely be in it.
  EXPECT_EQ(missing.front().function, DesktopFunction::keys);
  EXPECT_NE(missing.front().fix.find("swaymsg exec quindle"), std::string::npos) << missing.front().fix;
}

TEST(DesktopProbe, WithWaylandDisplayPointingNowhereUsesX11AndNamesTheProblem) {
  QUINDLE_SWAY_DESKTOP_OR_SKIP(desktop);
  // Sway is running here, but the probe is given a Wayland path and a sway socket that do not
  // exist. Only DISPLAY is real, so what it finds must come from XWayland.
  const auto caps = probeDesktop(environmentOf({{"WAYLAND_DISPLAY", "/nonexistent/wayland-7"},
                                                {"DISPLAY", desktop.display},
                                                {"SWAYSOCK", "/nonexistent/sway-ipc.sock"}}));
  EXPECT_FALSE(caps.waylandAnswers);
  // The globals are announced by a compositor, so without an answer there are none to choose from.
  EXPECT_TRUE(caps.globals.empty());
  EXPECT_TRUE(caps.swaySocket.empty()) << "a SWAYSOCK that is no socket counts as absent";
  const auto choice = chooseBackends(caps);
  EXPECT_EQ(choice.backend(DesktopFunction::keys), Backend::x11);
  EXPECT_EQ(choice.backend(DesktopFunction::paste), Backend::x11);
  // The problem quotes the value of WAYLAND_DISPLAY, which shows the user which setting is wrong.
  EXPECT_NE(choice.displayProblem.find("/nonexistent/wayland-7"), std::string::npos) << choice.displayProblem;
  EXPECT_NE(probeTable(caps, choice).find("(no answer)"), std::string::npos);
}

TEST(DesktopProbe, OnThePlainX11DesktopEverythingIsX11AsBefore) {
  std::string why;
  auto x11 = testsupport::startDesktop(why, "x11");
  ASSERT_TRUE(x11) << why;
  const auto caps = probeDesktop(environmentOf({{"XDG_SESSION_TYPE", "x11"},
                                                {"DISPLAY", x11->desktop.display},
                                                {"DBUS_SESSION_BUS_ADDRESS", x11->desktop.bus}}));
  // What follows works on the probe's results alone, so the desktop can go first. No assertion
  // stands between its start and this line, as a fatal one would leave the test without stopping
  // it.
  testsupport::stopDesktop(x11->folder);
  EXPECT_TRUE(caps.x11Answers);
  EXPECT_FALSE(caps.waylandAnswers);
  const auto choice = chooseBackends(caps);
  for (const auto& f : choice.functions) {
    EXPECT_EQ(f.backend, Backend::x11) << functionName(f.function);
    // The same X11 backend carries this mark where it serves only part of the windows, as paste
    // does on GNOME and KDE in the next test. On a plain X11 desktop there are no other windows.
    EXPECT_FALSE(f.x11WindowsOnly);
  }
  EXPECT_TRUE(choice.missing().empty());
  EXPECT_TRUE(choice.displayProblem.empty());
}

// GNOME's and KDE's compositors without portals (no portal runs on these test desktops): the compositor's
// own services are found, and the notice names what to enable for each missing function.
TEST(DesktopProbe, OnGnomeAndKdeFindsTheCompositorsServicesAndNamesWhatToEnable) {
  struct Tier {
    const char* kind;
    const char* desktopName;
    const char* chosen;          // in the table
    const char* frontWindowFix;  // nullptr: the compositor's own means serve it
  };
  // The space at the end of each expected text belongs to the check: a mark such as
  // "(x11-windows-only)" directly behind the front window's backend would make the search fail.
  for (const Tier& tier : {Tier{"gnome", "GNOME", "clipboard=x11 front-window=shell-extension ", nullptr},
                           Tier{"kde", "KDE", "clipboard=data-control front-window=kwin-script ", nullptr}}) {
    SCOPED_TRACE(tier.kind);
    std::string why;
    auto started = testsupport::startDesktop(why, tier.kind);
    if (!started) QUINDLE_FIXTURE_MISSING() << why;
    const auto& desktop = started->desktop;
    // The three device paths lead nowhere, so a writable uinput or a readable keyboard on the
    // machine running the test cannot change the result. The hints about the udev rule and the
    // input group below depend on that.
    const auto caps = probeDesktop(environmentOf({{"XDG_SESSION_TYPE", "wayland"},
                                                  {"XDG_CURRENT_DESKTOP", tier.desktopName},
                                                  {"WAYLAND_DISPLAY", desktop.wayland},
                                                  {"DISPLAY", desktop.display},
                                                  {"DBUS_SESSION_BUS_ADDRESS", desktop.bus}}),
                                   {"/nonexistent/uinput", "/nonexistent/input", "/nonexistent/sys"});
    testsupport::stopDesktop(started->folder);
    EXPECT_TRUE(caps.waylandAnswers);
    EXPECT_TRUE(caps.x11Answers) << "XWayland";
    EXPECT_FALSE(caps.hasGlobal(kVirtualKeyboard)) << "neither offers ordinary clients a virtual keyboard";
    // KWin offers data control and Mutter does not, which is why the clipboard column differs
    // between the two rows. The kind is made a std::string so that the text is compared and not
    // the pointers.
    EXPECT_EQ(caps.hasGlobal(kDataControlWlr), std::string(tier.kind) == "kde");
    EXPECT_EQ(caps.kwin, std::string(tier.kind) == "kde");
    // On GNOME the line before has already required kwin to be false, so this one demands mutter
    // there. On KDE kwin alone satisfies it.
    EXPECT_TRUE(caps.mutter || caps.kwin);
    const auto choice = chooseBackends(caps);
    const auto line = probeTable(caps, choice);
    EXPECT_NE(line.find(tier.chosen), std::string::npos) << line;
    EXPECT_NE(line.find("paste=x11(x11-windows-only)"), std::string::npos) << line;
    // Keyed by function so that each hint can be checked on its own, whatever the order of the
    // list. Looking up a function that is not missing adds an empty hint, in which the searches
    // below find nothing and fail.
    std::map<DesktopFunction, std::string> fixes;
    for (const auto& m : choice.missing()) fixes[m.function] = m.fix;
    EXPECT_NE(fixes[DesktopFunction::keys].find("GlobalShortcuts portal"), std::string::npos);
    EXPECT_NE(fixes[DesktopFunction::paste].find("udev rule"), std::string::npos);
    EXPECT_NE(fixes[DesktopFunction::holdKey].find("usermod -aG input"), std::string::npos);
    if (tier.frontWindowFix != nullptr) {
      EXPECT_NE(fixes[DesktopFunction::frontWindow].find(tier.frontWindowFix), std::string::npos);
    } else {
      // Asked with contains(), because operator[] would itself add the entry. The message uses
      // operator[], but it is evaluated only after the check has failed.
      EXPECT_FALSE(fixes.contains(DesktopFunction::frontWindow)) << fixes[DesktopFunction::frontWindow];
    }
  }
}

}  // namespace
}  // namespace quindle::platform::desktop
