// The desktop notice's list: GNOME 43 without portals misses four functions, and each is named with its
// whole fix in the interface language, its commands as they are typed (they were cut mid-command and
// English inside a German interface, and only the first was shown).
#include "app/base/MissingFunctions.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/L10n.h"
#include "tests/app/hud/GermanInterface.h"

namespace quindle::app {
namespace {

[[maybe_unused]] const bool kGerman = testing_hud::kGermanInterface;
namespace desk = platform::desktop;

desk::DesktopCapabilities gnome43() {
  desk::DesktopCapabilities c;
  c.sessionType = "wayland";
  c.currentDesktop = "GNOME";
  c.waylandDisplay = "wayland-0";
  c.waylandAnswers = true;
  c.x11Display = ":0";
  c.x11Answers = true;
  c.mutter = true;
  c.mutterRemoteDesktop = true;
  return c;
}

TEST(MissingFunctions, GnomeWithoutPortalsNamesEveryMissingFunctionWholeAndInGerman) {
  ASSERT_EQ(core::L10n::current(), "de");
  const auto choice = desk::chooseBackends(gnome43());
  const std::vector<std::string> lines = MissingFunctions::lines(choice);
  ASSERT_EQ(lines.size(), choice.missing().size());
  const std::vector<std::string> want = {
      "Tastenkürzel (nur X11-Fenster): Sie brauchen das GlobalShortcuts-Portal (GNOME 48+, KDE Plasma 5.27+); bis "
      "dahin wirken sie nur in X11-Fenstern.",
      "Einfügen in Wayland-Fenster (nur X11-Fenster): Installiere die udev-Regel für /dev/uinput (cmake --install, "
      "dann sudo udevadm trigger --sysname-match=uinput; siehe README) oder nutze einen Desktop, dessen "
      "RemoteDesktop-Portal die Erlaubnis behält (GNOME 45+, KDE 6+). Unter GNOME geht auch \"gnomeRemoteDesktop\": "
      "true in defaults.json.",
      "Haltetaste (nur X11-Fenster): Für die Haltetaste allein: tritt der Gruppe input bei und melde dich neu an: "
      "sudo usermod -aG input $USER (Quindle liest dann die Tastaturen und sieht jede Taste, meldet aber nur die "
      "Haltetaste).",
  };
  EXPECT_EQ(lines, want);
  for (const std::string& line : lines) {
    EXPECT_EQ(line.find("…"), std::string::npos) << line;
    EXPECT_EQ(line.find(" the "), std::string::npos) << "no English: " << line;
  }
}

TEST(MissingFunctions, EveryFixIsSaid) {
  for (const desk::Fix kind : {desk::Fix::startInSession, desk::Fix::startFromSway, desk::Fix::installXWayland,
                               desk::Fix::shortcutsPortal, desk::Fix::inputGroup, desk::Fix::uinput,
                               desk::Fix::uinputOrMutter, desk::Fix::x11Session, desk::Fix::compositorWithIpc}) {
    EXPECT_FALSE(MissingFunctions::fix(kind).empty()) << static_cast<int>(kind);
  }
  EXPECT_EQ(MissingFunctions::fix(desk::Fix::startFromSway),
            "Starte Quindle aus sway heraus, das ihm SWAYSOCK mitgibt: swaymsg exec quindle");
  EXPECT_TRUE(MissingFunctions::lines(desk::chooseBackends({})).empty()) << "no Wayland session: the note of its own";
}

}  // namespace
}  // namespace quindle::app
