/*
 * Checks how desktop entry files are read, and how an application is found by its window class or
 * by a MIME type it handles. The parser is given plain strings and needs no files. The lookups run
 * against two data folders in a temporary place, to which the XDG variables point, so the
 * applications installed on the machine play no part. The variables must be set before the first
 * lookup, and the files are written only after a lookup in the empty folders has found nothing.
 */
#include "platform/desktop/DesktopEntries.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "tests/support/ScopedEnvironment.h"
#include "tests/support/TempFolder.h"

namespace desktop = quindle::platform::desktop;
namespace fs = std::filesystem;

namespace {

// An ofstream does not create folders and fails silently, so the parents are made first.
void write(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file) << text;
}

}  // namespace

TEST(DesktopEntries, ParsingReadsTheMainGroupOnly) {
  struct Case {
    const char* name;
    // A std::string, because the noise case begins with a NUL byte, at which a C string would end.
    std::string text;
    std::optional<desktop::DesktopEntry> want;
  };
  const Case cases[] = {
      {"full entry",
       "# comment\n[Desktop Entry]\nType=Application\nName=Claude\nName[de]=Claude DE\nStartupWMClass=Claude\n"
       "MimeType=x-scheme-handler/claude; text/plain;;\nNoDisplay=true\nIcon=claude-desktop\n",
       desktop::DesktopEntry{
           "id", "Claude DE", "Claude", {"x-scheme-handler/claude", "text/plain"}, true, "claude-desktop"}},
      {"other groups do not count",
       "[Desktop Entry]\nType=Application\nName=A\n[Desktop Action new]\nName=B\nMimeType=x/y\n",
       desktop::DesktopEntry{"id", "A", "", {}, false, ""}},
      {"escapes and spaces around =", "[Desktop Entry]\r\nType = Application\r\nName = Tab\\sand\\\\slash\r\n",
       desktop::DesktopEntry{"id", "Tab and\\slash", "", {}, false, ""}},
      {"removed with Hidden", "[Desktop Entry]\nType=Application\nName=A\nHidden=true\n", std::nullopt},
      {"a link, not an application", "[Desktop Entry]\nType=Link\nName=A\n", std::nullopt},
      {"no name", "[Desktop Entry]\nType=Application\n", std::nullopt},
      {"no group", "Type=Application\nName=A\n", std::nullopt},
      {"binary noise", std::string("\0", 1) + "\xff[Desktop Entry\n=\n==\n", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(desktop::parseDesktopEntry(c.text, "id", "de"), c.want);
  }
}

TEST(DesktopEntries, WindowClassesAndSchemeHandlersAreFoundInTheDataFolders) {
  quindle::testing::TempFolder root;
  quindle::testing::ScopedEnvironment env(
      {{"XDG_DATA_HOME", (root / "home").string()}, {"XDG_DATA_DIRS", (root / "sys").string() + ":relative"}});
  // The user's folder comes first, and the relative item of XDG_DATA_DIRS is left out.
  EXPECT_EQ(desktop::applicationFolders(), (std::vector<std::string>{(root / "home" / "applications").string(),
                                                                     (root / "sys" / "applications").string()}));
  // Neither applications folder exists yet, which has to count as "not installed" and not as an
  // error.
  EXPECT_FALSE(desktop::handlerInstalled("x-scheme-handler/claude"));

  const std::string app = "[Desktop Entry]\nType=Application\n";
  write(root / "sys" / "applications" / "debian-xterm.desktop", app + "Name=XTerm\nStartupWMClass=XTerm\n");
  write(root / "sys" / "applications" / "org.gnome.Console.desktop", app + "Name=Console\n");
  write(root / "sys" / "applications" / "vendor" / "claude.desktop",
        app + "Name=Claude\nStartupWMClass=Claude\nMimeType=x-scheme-handler/claude;\n");
  // The user's folder wins for an id, also when it removes the application.
  write(root / "sys" / "applications" / "editor.desktop", app + "Name=Editor\n");
  write(root / "home" / "applications" / "editor.desktop", app + "Name=Editor\nHidden=true\n");
  // The head is valid and the id matches the class asked for below, so only the 307200 bytes of
  // padding can be why it is not found.
  write(root / "home" / "applications" / "huge.desktop", app + "Name=Huge\n" + std::string(300 * 1024, '#'));

  struct Case {
    const char* instance;
    const char* className;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {"xterm", "XTerm", "debian-xterm"},                 // StartupWMClass
      {"kgx", "org.gnome.Console", "org.gnome.Console"},  // the id itself
      {"console", "Console", "org.gnome.Console"},        // the id's last part
      {"claude", "Claude", "vendor-claude"},              // folders joined with "-"
      {"editor", "Editor", std::nullopt},
      {"huge", "Huge", std::nullopt},
      {"", "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.className);
    const auto entry = desktop::entryForWindowClass(c.instance, c.className);
    // Only the ids are compared; an entry that was not found becomes nullopt, as in the table.
    EXPECT_EQ(entry ? std::optional<std::string>(entry->id) : std::nullopt, c.id);
  }
  EXPECT_TRUE(desktop::handlerInstalled("x-scheme-handler/claude"));
  // The type must match as a whole: a mere beginning of a registered one is not enough.
  EXPECT_FALSE(desktop::handlerInstalled("x-scheme-handler/claud"));
}
