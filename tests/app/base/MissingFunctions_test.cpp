// The desktop notice's list: GNOME 43 without portals misses four functions, and each is named with its
// whole fix in the interface language, its commands as they are typed (they were cut mid-command and
// English inside a German interface, and only the first was shown).
#include "app/base/MissingFunctions.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "core/L10n.h"
#include "core/TranslationTable.h"
#include "platform/foundation/bundle/Bundle.h"
#include "tests/app/field/GermanInterface.h"

namespace quindle::app {
namespace {

[[maybe_unused]] const bool kGerman = testing_field::kGermanInterface;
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

// The fourth function GNOME 43 misses shows only once the Shell is asked: without our extension no window
// is brought back (the X display's still name the front application).
TEST(MissingFunctions, GnomeWithoutTheExtensionNamesItFourthWithTheCommandThatEnablesIt) {
  const auto choice = desk::chooseBackends(gnome43());
  const std::vector<std::string> lines =
      MissingFunctions::lines(choice, MissingFunctions::FrontWindowTrouble{desk::Backend::shellExtension, true});
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines, [&] {
    auto first = MissingFunctions::lines(choice);
    first.push_back(
        "Fenster im Vordergrund: Zurück zum Fenster, in dem ein Diktat begann, geht unter GNOME erst mit der "
        "Quindle-Erweiterung: gnome-extensions enable quindle-windows@tarnwick.com (aktiv nach der nächsten "
        "Anmeldung). Bis dahin wird der Text dort nur kopiert.");
    return first;
  }());
}

// A front window's backend that did not answer and a display that does not: each said in the interface's
// words with what to do (the English reason stays in the log), the display first.
TEST(MissingFunctions, TheFrontWindowsAndTheDisplaysTroublesInTheInterfacesWords) {
  struct Case {
    const char* name;
    desk::DesktopCapabilities caps;
    std::optional<MissingFunctions::FrontWindowTrouble> windows;
    std::vector<std::string> want;
  };
  desk::DesktopCapabilities kde = gnome43();
  kde.currentDesktop = "KDE";
  kde.mutter = false;
  kde.mutterRemoteDesktop = false;
  kde.kwin = true;
  desk::DesktopCapabilities silentWayland;
  silentWayland.waylandDisplay = "wayland-9";
  silentWayland.x11Display = ":0";
  silentWayland.x11Answers = true;
  desk::DesktopCapabilities silentX11;
  silentX11.x11Display = ":5";
  const std::string kwinScript =
      "Quindles KWin-Skript ließ sich nicht laden (das Protokoll nennt den Grund). Ein Neustart von Quindle lädt es "
      "erneut.";
  const std::vector<Case> cases = {
      {"KDE, the script refused, X11 windows kept",
       kde,
       MissingFunctions::FrontWindowTrouble{desk::Backend::kwinScript, true},
       {"Fenster im Vordergrund (nur X11-Fenster): " + kwinScript}},
      {"KDE without XWayland, the script refused",
       kde,
       MissingFunctions::FrontWindowTrouble{desk::Backend::kwinScript, false},
       {"Fenster im Vordergrund: " + kwinScript}},
      {"WAYLAND_DISPLAY silent",
       silentWayland,
       std::nullopt,
       {"WAYLAND_DISPLAY=wayland-9 antwortet nicht: Starte Quindle in der Desktop-Sitzung, oder ohne Wayland: unset "
        "WAYLAND_DISPLAY"}},
      {"DISPLAY silent",
       silentX11,
       std::nullopt,
       {"DISPLAY=:5 antwortet nicht: Starte Quindle in der Desktop-Sitzung."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto lines = MissingFunctions::lines(desk::chooseBackends(c.caps), c.windows);
    // KDE's missing functions come before the front window's; only the lines under test are compared.
    if (lines.size() > c.want.size()) lines.erase(lines.begin(), lines.end() - static_cast<long>(c.want.size()));
    EXPECT_EQ(lines, c.want);
  }
}

// The texts above are in every shipped language's table, their commands and values kept.
TEST(MissingFunctions, EveryShippedLanguageHasTheTroublesTexts) {
  const char* const texts[] = {
      "Fenster im Vordergrund",
      "(nur X11-Fenster)",
      "Zurück zum Fenster, in dem ein Diktat begann, geht unter GNOME erst mit der Quindle-Erweiterung: "
      "gnome-extensions enable %1 (aktiv nach der nächsten Anmeldung). Bis dahin wird der Text dort nur kopiert.",
      "Quindles KWin-Skript ließ sich nicht laden (das Protokoll nennt den Grund). Ein Neustart von Quindle lädt es "
      "erneut.",
      "Die Fenster des Desktops ließen sich nicht lesen (das Protokoll nennt den Grund). Ein Neustart von Quindle "
      "versucht es erneut.",
      "%1 antwortet nicht: Starte Quindle in der Desktop-Sitzung, oder ohne Wayland: %2",
      "%1 antwortet nicht: Starte Quindle in der Desktop-Sitzung.",
  };
  unsetenv("QUINDLE_RESOURCES");
  const auto resources = platform::bundle::resourcesDir();
  ASSERT_TRUE(resources);
  for (const auto& language : core::L10n::languages()) {
    if (language.code == "de") continue;
    SCOPED_TRACE(language.code);
    const auto table = core::TranslationTable::load(*resources / "l10n" / (language.code + ".json"));
    for (const std::string text : texts) {
      const std::string* translated = table.find(text);
      if (!translated) {
        ADD_FAILURE() << "no entry for «" << text << "»";
        continue;
      }
      const auto values = [](const std::string& s) {
        std::size_t n = 0;
        while (s.find("%" + std::to_string(n + 1)) != std::string::npos) ++n;
        return n;
      };
      EXPECT_EQ(values(*translated), values(text)) << *translated;
      if (text.find("gnome-extensions enable") != std::string::npos)
        EXPECT_NE(translated->find("gnome-extensions enable %1"), std::string::npos) << *translated;
    }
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
