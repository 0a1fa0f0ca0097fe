// Which keys paste the clipboard in an application, by its window class (WM_CLASS): Ctrl+V in most,
// Ctrl+Shift+V in terminal emulators (where Ctrl+V reaches the shell), Shift+Insert in xterm and the
// rxvt family, which have no clipboard key of their own and paste PRIMARY. The one table of terminal
// classes: the terminal targets read it too.
#pragma once

#include <span>
#include <string_view>

namespace quindle::platform::desktop {

enum class PasteChord { ctrlV, ctrlShiftV, shiftInsert };

struct TerminalClass {
  std::string_view windowClass;  // a WM_CLASS instance or class name, compared exactly
  PasteChord chord;
};

// Every known terminal emulator's window classes with their paste chord.
[[nodiscard]] std::span<const TerminalClass> terminalClasses();

// The chord for a window of this class; Ctrl+V for a class the table does not name.
[[nodiscard]] PasteChord pasteChordFor(std::string_view instance, std::string_view className);

}  // namespace quindle::platform::desktop
