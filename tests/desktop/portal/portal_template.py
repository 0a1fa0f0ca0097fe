'''A fake of the desktop portals for python3-dbusmock (which ships none): GlobalShortcuts, RemoteDesktop
and the host registry on org.freedesktop.portal.Desktop.

Requests answer with their Response signal a moment after the call returned, on a request object of the
fake's own (the call's return names it). A test drives it through the mock interface:
  Press(s id) / Release(s id)   emit Activated / Deactivated for the shortcut, on the session that
                                bound it last
and through the parameters (JSON) given at start:
  shortcuts_response     the Response code of BindShortcuts (0 granted, 1 cancelled, 2 refused)
  remote_desktop_response  the Response code of Start without a restore token
  valid_tokens           restore tokens Start accepts; any other token fails (2)
  remote_desktop         false: no RemoteDesktop portal at all
  mutter                 true: NotifyKeyboardKeysym goes on to GNOME's remote-desktop API on the same
                         bus, so the keys really arrive
  file_chooser           a FileChooser portal whose OpenFile answers with this file, or with "cancel"
                         as the user's cancelling
  color_scheme           a Settings portal stating this org.freedesktop.appearance color-scheme (0 none,
                         1 dark, 2 light); SetColorScheme(u) changes it and emits SettingChanged
Every call is in the mock's call log (GetCalls).
'''

import sys

import dbus
import dbusmock
from gi.repository import GLib

BUS_NAME = 'org.freedesktop.portal.Desktop'
MAIN_OBJ = '/org/freedesktop/portal/desktop'
MAIN_IFACE = 'org.freedesktop.portal.GlobalShortcuts'
SYSTEM_BUS = False

REMOTE = 'org.freedesktop.portal.RemoteDesktop'
REGISTRY = 'org.freedesktop.host.portal.Registry'
REQUEST = 'org.freedesktop.portal.Request'
SESSION = 'org.freedesktop.portal.Session'
CHOOSER = 'org.freedesktop.portal.FileChooser'
SETTINGS = 'org.freedesktop.portal.Settings'


def _respond(mock, options, response, results):
    '''Makes the request object and answers on it once the call has returned.'''
    path = f'{MAIN_OBJ}/request/fake/{options.get("handle_token", "t")}_{mock.counter}'
    mock.counter += 1
    mock.AddObject(path, REQUEST, {}, [])

    def answer():
        dbusmock.get_object(path).EmitSignal(REQUEST, 'Response', 'ua{sv}', [dbus.UInt32(response), results])
        return False

    GLib.timeout_add(20, answer)
    return dbus.ObjectPath(path)


def _session(mock, options):
    path = f'{MAIN_OBJ}/session/fake/{options.get("session_handle_token", "s")}_{mock.counter}'
    mock.AddObject(path, SESSION, {}, [('Close', '', '', '')])
    return path


def _key_lost(error):
    '''A key mutter refused: said where the test's output shows it.'''
    print(f'portal fake: mutter refused a key: {error}', file=sys.stderr, flush=True)


def load(mock, parameters):
    mock.counter = 0
    mock.shortcuts_session = ''
    mock.bound_in = {}  # shortcut id -> the session that bound it
    mock.shortcuts_response = int(parameters.get('shortcuts_response', 0))
    mock.remote_desktop_response = int(parameters.get('remote_desktop_response', 0))
    mock.valid_tokens = list(parameters.get('valid_tokens', []))
    mock.mutter_session = None
    if parameters.get('mutter', False):
        bus = dbus.SessionBus()
        desktop = bus.get_object('org.gnome.Mutter.RemoteDesktop', '/org/gnome/Mutter/RemoteDesktop')
        path = desktop.CreateSession(dbus_interface='org.gnome.Mutter.RemoteDesktop')
        session = bus.get_object('org.gnome.Mutter.RemoteDesktop', path)
        session.Start(dbus_interface='org.gnome.Mutter.RemoteDesktop.Session')
        mock.mutter_session = session

    mock.AddProperties(MAIN_IFACE, {'version': dbus.UInt32(1)})
    remote = parameters.get('remote_desktop', True)
    if remote:
        mock.AddProperties(REMOTE, {'version': dbus.UInt32(2), 'AvailableDeviceTypes': dbus.UInt32(7)})

    def register(self, app_id, options):
        self.app_id = str(app_id)

    def create_shortcuts_session(self, options):
        self.shortcuts_session = _session(self, options)
        return _respond(self, options, 0, {'session_handle': dbus.String(self.shortcuts_session)})

    def bind_shortcuts(self, session, shortcuts, parent, options):
        if self.shortcuts_response == 0:
            for sid, _ in shortcuts:
                self.bound_in[str(sid)] = str(session)
        # The desktop keeps what was asked for and describes it back.
        bound = [dbus.Struct((sid, {'description': props.get('description', ''),
                                    'trigger_description': 'Press ' + props.get('preferred_trigger', sid)}),
                             signature='sa{sv}') for sid, props in shortcuts]
        results = {'shortcuts': dbus.Array(bound, signature='(sa{sv})')} if self.shortcuts_response == 0 else {}
        return _respond(self, options, self.shortcuts_response, results)

    def create_remote_session(self, options):
        self.remote_session = _session(self, options)
        return _respond(self, options, 0, {'session_handle': dbus.String(self.remote_session)})

    def select_devices(self, session, options):
        self.restore_token = str(options.get('restore_token', ''))
        return _respond(self, options, 0, {})

    def start(self, session, parent, options):
        if self.restore_token:
            ok = self.restore_token in self.valid_tokens
            response = 0 if ok else 2
        else:
            response = self.remote_desktop_response
        results = {}
        if response == 0:
            token = f'token-{self.counter}'
            self.valid_tokens.append(token)
            results = {'devices': dbus.UInt32(1), 'restore_token': dbus.String(token)}
        return _respond(self, options, response, results)

    def notify_keysym(self, session, options, keysym, state):
        # Handed on without waiting for mutter's answer, as a portal does: the bus keeps one connection's
        # calls in order, so mutter takes the keys in the order they came, and the caller is not held for
        # a round trip to mutter per key.
        if self.mutter_session is not None:
            self.mutter_session.NotifyKeyboardKeysym(dbus.UInt32(keysym), dbus.Boolean(state != 0),
                                                    dbus_interface='org.gnome.Mutter.RemoteDesktop.Session',
                                                    reply_handler=lambda: None, error_handler=_key_lost)

    mock.AddMethod(REGISTRY, 'Register', 'sa{sv}', '', register)
    mock.AddMethod(MAIN_IFACE, 'CreateSession', 'a{sv}', 'o', create_shortcuts_session)
    mock.AddMethod(MAIN_IFACE, 'BindShortcuts', 'oa(sa{sv})sa{sv}', 'o', bind_shortcuts)
    if remote:
        mock.AddMethod(REMOTE, 'CreateSession', 'a{sv}', 'o', create_remote_session)
        mock.AddMethod(REMOTE, 'SelectDevices', 'oa{sv}', 'o', select_devices)
        mock.AddMethod(REMOTE, 'Start', 'osa{sv}', 'o', start)
        mock.AddMethod(REMOTE, 'NotifyKeyboardKeysym', 'oa{sv}iu', '', notify_keysym)

    def session_of(self, shortcut_id):
        return dbus.ObjectPath(self.bound_in.get(str(shortcut_id), self.shortcuts_session))

    def press(self, shortcut_id):
        self.EmitSignal(MAIN_IFACE, 'Activated', 'osta{sv}',
                        [session_of(self, shortcut_id), shortcut_id, dbus.UInt64(0), {}])

    def release(self, shortcut_id):
        self.EmitSignal(MAIN_IFACE, 'Deactivated', 'osta{sv}',
                        [session_of(self, shortcut_id), shortcut_id, dbus.UInt64(0), {}])

    mock.AddMethod(dbusmock.MOCK_IFACE, 'Press', 's', '', press)
    mock.AddMethod(dbusmock.MOCK_IFACE, 'Release', 's', '', release)

    if 'file_chooser' in parameters:
        mock.chosen_file = str(parameters['file_chooser'])

        def open_file(self, parent, title, options):
            if self.chosen_file == 'cancel':
                return _respond(self, options, 1, {})
            uri = GLib.filename_to_uri(self.chosen_file, None)
            return _respond(self, options, 0, {'uris': dbus.Array([uri], signature='s')})

        mock.AddProperties(CHOOSER, {'version': dbus.UInt32(3)})
        mock.AddMethod(CHOOSER, 'OpenFile', 'ssa{sv}', 'o', open_file)

    if 'color_scheme' in parameters:
        mock.color_scheme = int(parameters['color_scheme'])

        def read_one(self, namespace, key):
            if (namespace, key) != ('org.freedesktop.appearance', 'color-scheme'):
                raise dbus.exceptions.DBusException('no such setting', name='org.freedesktop.portal.Error.NotFound')
            return dbus.UInt32(self.color_scheme, variant_level=1)

        def read(self, namespace, key):
            # The older call wraps the value once more.
            return dbus.UInt32(read_one(self, namespace, key), variant_level=2)

        def set_color_scheme(self, value):
            self.color_scheme = int(value)
            self.EmitSignal(SETTINGS, 'SettingChanged', 'ssv',
                            ['org.freedesktop.appearance', 'color-scheme', dbus.UInt32(value, variant_level=1)])

        mock.AddProperties(SETTINGS, {'version': dbus.UInt32(2)})
        mock.AddMethod(SETTINGS, 'ReadOne', 'ss', 'v', read_one)
        mock.AddMethod(SETTINGS, 'Read', 'ss', 'v', read)
        mock.AddMethod(dbusmock.MOCK_IFACE, 'SetColorScheme', 'u', '', set_color_scheme)
