// Quindle's windows on GNOME Shell 43 and 44: the window in front, the window list and activation,
// exported on the session bus beside the shell's own objects (org.gnome.Shell,
// /com/tarnwick/dictation/ShellWindows). Every answer is one JSON text. The same as the variant for 45
// and later, in the shell's older module form.
/* exported init */
const {Gio} = imports.gi;
const Main = imports.ui.main;

const PATH = '/com/tarnwick/dictation/ShellWindows';
const INTERFACE = `<node>
  <interface name="com.tarnwick.dictation.ShellWindows">
    <method name="FrontWindow"><arg type="s" direction="out" name="json"/></method>
    <method name="List"><arg type="s" direction="out" name="json"/></method>
    <method name="Activate"><arg type="t" direction="in" name="id"/><arg type="b" direction="out" name="found"/></method>
  </interface>
</node>`;

// The windows a user switches between: what the shell's own switcher leaves out (docks, menus, the
// desktop) is skipped.
function userWindows() {
  return global.get_window_actors().map((a) => a.meta_window).filter((w) => w && !w.skip_taskbar);
}

function describe(w) {
  return {
    id: Number(w.get_id()),
    title: w.get_title() ?? '',
    pid: w.get_pid(),
    wmClass: w.get_wm_class() ?? '',
    wmClassInstance: w.get_wm_class_instance() ?? '',
    overlay: w.get_transient_for() !== null,
    userTime: w.get_user_time(),
  };
}

class ShellWindows {
  FrontWindow() {
    const w = global.display.focus_window;
    return JSON.stringify(w ? describe(w) : {});
  }

  List() {
    const w = global.display.focus_window;
    return JSON.stringify({active: w ? Number(w.get_id()) : 0, windows: userWindows().map(describe)});
  }

  Activate(id) {
    const w = userWindows().find((x) => Number(x.get_id()) === Number(id));
    if (!w) return false;
    Main.activateWindow(w, global.get_current_time());
    return true;
  }
}

class QuindleWindowsExtension {
  enable() {
    this._exported = Gio.DBusExportedObject.wrapJSObject(INTERFACE, new ShellWindows());
    this._exported.export(Gio.DBus.session, PATH);
  }

  disable() {
    if (this._exported) this._exported.unexport();
    this._exported = null;
  }
}

function init() {
  return new QuindleWindowsExtension();
}
