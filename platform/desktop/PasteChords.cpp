#include "platform/desktop/PasteChords.h"

#include <array>

namespace quindle::platform::desktop {
namespace {

using C = PasteChord;

// Both names of a class where the instance and the class name differ in case, as the window manager
// reports them.
constexpr std::array kTerminals = {
    TerminalClass{"XTerm", C::shiftInsert},
    TerminalClass{"xterm", C::shiftInsert},
    TerminalClass{"UXTerm", C::shiftInsert},
    TerminalClass{"uxterm", C::shiftInsert},
    TerminalClass{"URxvt", C::shiftInsert},
    TerminalClass{"urxvt", C::shiftInsert},
    TerminalClass{"Rxvt", C::shiftInsert},
    TerminalClass{"rxvt", C::shiftInsert},
    TerminalClass{"Gnome-terminal", C::ctrlShiftV},
    TerminalClass{"gnome-terminal-server", C::ctrlShiftV},
    TerminalClass{"org.gnome.Terminal", C::ctrlShiftV},
    TerminalClass{"org.gnome.Console", C::ctrlShiftV},
    TerminalClass{"kgx", C::ctrlShiftV},
    TerminalClass{"Kgx", C::ctrlShiftV},
    TerminalClass{"konsole", C::ctrlShiftV},
    TerminalClass{"org.kde.konsole", C::ctrlShiftV},
    TerminalClass{"kitty", C::ctrlShiftV},
    TerminalClass{"Alacritty", C::ctrlShiftV},
    TerminalClass{"alacritty", C::ctrlShiftV},
    TerminalClass{"ghostty", C::ctrlShiftV},
    TerminalClass{"com.mitchellh.ghostty", C::ctrlShiftV},
    TerminalClass{"org.wezfurlong.wezterm", C::ctrlShiftV},
    TerminalClass{"wezterm", C::ctrlShiftV},
    TerminalClass{"Xfce4-terminal", C::ctrlShiftV},
    TerminalClass{"xfce4-terminal", C::ctrlShiftV},
    TerminalClass{"Tilix", C::ctrlShiftV},
    TerminalClass{"tilix", C::ctrlShiftV},
    TerminalClass{"terminator", C::ctrlShiftV},
    TerminalClass{"Terminator", C::ctrlShiftV},
    TerminalClass{"foot", C::ctrlShiftV},
    TerminalClass{"footclient", C::ctrlShiftV},
    TerminalClass{"st-256color", C::ctrlShiftV},
    TerminalClass{"Mate-terminal", C::ctrlShiftV},
    TerminalClass{"mate-terminal", C::ctrlShiftV},
    TerminalClass{"Lxterminal", C::ctrlShiftV},
    TerminalClass{"lxterminal", C::ctrlShiftV},
    TerminalClass{"Qterminal", C::ctrlShiftV},
    TerminalClass{"qterminal", C::ctrlShiftV},
    TerminalClass{"Terminology", C::ctrlShiftV},
    TerminalClass{"terminology", C::ctrlShiftV},
    TerminalClass{"Sakura", C::ctrlShiftV},
    TerminalClass{"sakura", C::ctrlShiftV},
    TerminalClass{"Guake", C::ctrlShiftV},
    TerminalClass{"guake", C::ctrlShiftV},
    TerminalClass{"Tilda", C::ctrlShiftV},
    TerminalClass{"tilda", C::ctrlShiftV},
    TerminalClass{"Ptyxis", C::ctrlShiftV},
    TerminalClass{"org.gnome.Ptyxis", C::ctrlShiftV},
    TerminalClass{"Blackbox", C::ctrlShiftV},
    TerminalClass{"com.raggesilver.BlackBox", C::ctrlShiftV},
    TerminalClass{"Warp", C::ctrlShiftV},
    TerminalClass{"dev.warp.Warp", C::ctrlShiftV},
};

}  // namespace

std::span<const TerminalClass> terminalClasses() { return kTerminals; }

PasteChord pasteChordFor(std::string_view instance, std::string_view className) {
  // The class name decides when both are known: an instance name can be set by the user (xterm -name).
  for (const TerminalClass& t : kTerminals) {
    if (t.windowClass == className) return t.chord;
  }
  for (const TerminalClass& t : kTerminals) {
    if (t.windowClass == instance) return t.chord;
  }
  return PasteChord::ctrlV;
}

}  // namespace quindle::platform::desktop
