// Loads one variant of the GNOME Shell extension (packaging/gnome-extension/43 or 45) in gjs, outside
// the shell: the shell's own modules and its `global` are small stand-ins, the session bus is real
// (run under dbus-run-session). Checks the module's shape (45: a default export extending Extension;
// 43: init() giving an object with enable and disable), that enable() exports the interface the
// application calls, that its answers are what the application reads, and that disable() takes it away.
// Ends with "N passed, M failed".
//
//   dbus-run-session -- gjs -m gnome_extension_check.js packaging/gnome-extension/45
import Gio from 'gi://Gio';
import GLib from 'gi://GLib';
import System from 'system';

const variant = ARGV[0];
const [, source] = GLib.file_get_contents(`${variant}/extension.js`);
const text = new TextDecoder().decode(source);
const metadata = JSON.parse(new TextDecoder().decode(GLib.file_get_contents(`${variant}/metadata.json`)[1]));

let passed = 0;
let failed = 0;
function check(what, ok) {
  if (ok) {
    passed++;
  } else {
    failed++;
    printerr(`FAILED: ${what}`);
  }
}

// The shell as the extension sees it: three windows (one a dock the switcher leaves out), the second in
// front, the third a dialog over it.
function fakeWindow(id, title, pid, wmClass, options = {}) {
  return {
    activatedAt: null,
    skip_taskbar: options.skipTaskbar ?? false,
    get_id: () => id,
    get_title: () => title,
    get_pid: () => pid,
    get_wm_class: () => wmClass,
    get_wm_class_instance: () => wmClass.toLowerCase(),
    get_transient_for: () => options.transientFor ?? null,
    get_user_time: () => options.userTime ?? 0,
  };
}
const editor = fakeWindow(101, 'notes.txt – Editor', 3033, 'Editor', {userTime: 5});
const terminal = fakeWindow(102, '~/src', 2021, 'Terminal', {userTime: 9});
const dialog = fakeWindow(103, 'Save?', 3033, 'Editor', {transientFor: editor, userTime: 7});
const dock = fakeWindow(104, 'Dock', 900, 'Dock', {skipTaskbar: true});
globalThis.global = {
  get_window_actors: () => [editor, terminal, dialog, dock].map((w) => ({meta_window: w})),
  display: {focus_window: terminal},
  get_current_time: () => 4242,
};
const main = {
  activateWindow(w, time) {
    w.activatedAt = time;
  },
};

// The extension's object, as the variant makes it.
async function load() {
  if (metadata['shell-version'].includes('45')) {
    const stubs = GLib.dir_make_tmp('quindle-extension-XXXXXX');
    GLib.file_set_contents(`${stubs}/main.js`, 'export function activateWindow(w, t) { globalThis.mainStub.activateWindow(w, t); }');
    GLib.file_set_contents(`${stubs}/extension.js`,
        'export class Extension { constructor(metadata) { this.metadata = metadata; } }');
    globalThis.mainStub = main;
    const rewritten = text.replace("'resource:///org/gnome/shell/ui/main.js'", `'file://${stubs}/main.js'`)
        .replace("'resource:///org/gnome/shell/extensions/extension.js'", `'file://${stubs}/extension.js'`);
    check('45: the shell modules imported as the shell names them', rewritten !== text && !rewritten.includes('resource://'));
    GLib.file_set_contents(`${stubs}/under-test.js`, rewritten);
    const module = await import(`file://${stubs}/under-test.js`);
    const {Extension} = await import(`file://${stubs}/extension.js`);
    check('45: the default export is a class extending Extension',
        typeof module.default === 'function' && module.default.prototype instanceof Extension);
    return new module.default(metadata);
  }
  // The older form: a script whose imports come from the `imports` object, and init() as its entry.
  const legacy = new Function('imports', `${text}\nreturn typeof init === 'function' ? init : null;`);
  const init = legacy({gi: {Gio, GLib}, ui: {main}});
  check('43: init() is defined', init !== null);
  return init();
}

function call(method, parameters, replyType) {
  const loop = GLib.MainLoop.new(null, false);
  let result = null;
  Gio.DBus.session.call(Gio.DBus.session.get_unique_name(), '/com/tarnwick/dictation/ShellWindows',
      'com.tarnwick.dictation.ShellWindows', method, parameters, replyType, Gio.DBusCallFlags.NONE, 2000, null,
      (connection, res) => {
        try {
          result = connection.call_finish(res).deepUnpack();
        } catch (e) {
          result = e;
        }
        loop.quit();
      });
  loop.run();
  return result;
}

const extension = await load();
check('the object has enable() and disable()',
    typeof extension.enable === 'function' && typeof extension.disable === 'function');
extension.enable();

const [front] = call('FrontWindow', null, new GLib.VariantType('(s)'));
check('the front window is the terminal', JSON.parse(front).id === 102 && JSON.parse(front).pid === 2021);
const [listed] = call('List', null, new GLib.VariantType('(s)'));
const list = JSON.parse(listed);
check('the list names the window in front', list.active === 102);
check('the list holds the windows a user switches between, dock left out',
    JSON.stringify(list.windows.map((w) => w.id)) === '[101,102,103]');
check('a window says its title, process, class and user time',
    JSON.stringify(list.windows[0]) === JSON.stringify({id: 101, title: 'notes.txt – Editor', pid: 3033,
      wmClass: 'Editor', wmClassInstance: 'editor', overlay: false, userTime: 5}));
check('a dialog is an overlay', list.windows[2].overlay === true);

const [found] = call('Activate', new GLib.Variant('(t)', [101]), new GLib.VariantType('(b)'));
check('activating a listed window finds it and asks the shell with its time', found === true && editor.activatedAt === 4242);
const [missing] = call('Activate', new GLib.Variant('(t)', [999]), new GLib.VariantType('(b)'));
check('activating a window that is gone says so', missing === false);

global.display.focus_window = null;
check('without a focused window the front window is empty',
    call('FrontWindow', null, new GLib.VariantType('(s)'))[0] === '{}');

extension.disable();
check('disable() takes the interface away', call('List', null, new GLib.VariantType('(s)')) instanceof GLib.Error);

print(`${passed} passed, ${failed} failed`);
System.exit(failed === 0 ? 0 : 1);
