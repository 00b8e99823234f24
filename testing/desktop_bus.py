"""A private D-Bus session for the programs under test, and what a desktop reads from it.

SessionBus() starts a dbus-daemon of its own (Debian's package dbus) whose address goes to the
programs through environment(); asking it for org.a11y.Bus starts the AT-SPI bus (package
at-spi2-core) on it, as a desktop session does. ScreenReader listens on that AT-SPI bus the way
a screen reader does (gir1.2-atspi-2.0, python3-gi): it records every text inserted into a text
control and every new name of an object, in the order the programs sent them, and finds a
program's controls. LauncherEntryListener records the com.canonical.Unity.LauncherEntry
Update signals that docks and task managers read.

Events arrive only while GLib's main context runs; wait_for() here runs it while it polls.
Use all of it from one thread. The AT-SPI library binds to the first session it is used with,
so a process uses one SessionBus for all its ScreenReaders.

    with SessionBus() as bus:
        reader = ScreenReader(bus)
        launcher = LauncherEntryListener(bus)
        program = x_session.start([...], **bus.environment())
"""

import os
import shutil
import subprocess
import time

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402

__all__ = ["BusError", "LauncherEntryListener", "ScreenReader", "SessionBus", "wait_for"]

LAUNCHER_ENTRY = "com.canonical.Unity.LauncherEntry"


class BusError(RuntimeError):
    """A bus that could not start, or something awaited on it that did not come in time."""


def pump():
    """Handles every event GLib has waiting, without blocking."""
    context = GLib.MainContext.default()
    while context.iteration(False):
        pass


def wait_for(what, predicate, timeout, interval=0.02):
    """Runs GLib's main context and polls predicate until it returns a true value, which it
    returns; raises BusError naming what once timeout seconds have passed."""
    deadline = time.monotonic() + timeout
    while True:
        pump()
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise BusError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


class SessionBus:
    """A private session bus, owned by this object; a context manager that stops it."""

    def __init__(self, timeout=30):
        if shutil.which("dbus-daemon") is None:
            raise BusError("dbus-daemon is not installed (scripts/deps.sh x11 installs it)")
        # A session bus without the X display: the AT-SPI bus it starts is then found
        # through the session bus alone, by the programs and by us alike.
        env = {k: v for k, v in os.environ.items() if k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        self._daemon = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--print-address=1"],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
            env=env, start_new_session=True)
        self.address = self._daemon.stdout.readline().decode().strip()
        if not self.address:
            self.close()
            raise BusError(f"dbus-daemon named no address (status {self._daemon.poll()})")
        # Our own clients (GDBus, AT-SPI) find the bus here, as the programs do.
        os.environ["DBUS_SESSION_BUS_ADDRESS"] = self.address

    def environment(self):
        """The environment entries that put a program on this bus, with Qt's AT-SPI bridge on
        from the start (as when a screen reader runs)."""
        return {"DBUS_SESSION_BUS_ADDRESS": self.address,
                "QT_LINUX_ACCESSIBILITY_ALWAYS_ON": "1"}

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Stops the bus and what it started (the AT-SPI bus launcher and its own bus)."""
        if self._daemon.poll() is None:
            # The daemon leads its own process group; the services it started are in it.
            try:
                os.killpg(self._daemon.pid, 15)
            except ProcessLookupError:
                pass
            try:
                self._daemon.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self._daemon.pid, 9)
                self._daemon.wait()
        self._daemon.stdout.close()


class LauncherEntryListener:
    """Records the launcher entries' Update signals on bus as (path, app_uri, properties)."""

    def __init__(self, bus):
        flags = (Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                 | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION)
        self._connection = Gio.DBusConnection.new_for_address_sync(bus.address, flags, None, None)
        self.updates = []
        self._connection.signal_subscribe(None, LAUNCHER_ENTRY, "Update", None, None,
                                          Gio.DBusSignalFlags.NONE, self._on_update)
        # The bus handles a connection's messages in order: once this call is answered the
        # subscription is in place.
        self._connection.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus",
                                   "org.freedesktop.DBus", "GetId", None, None,
                                   Gio.DBusCallFlags.NONE, 10000, None)

    def _on_update(self, _connection, _sender, path, _interface, _signal, parameters):
        app_uri, properties = parameters.unpack()
        self.updates.append((path, app_uri, properties))

    def ends(self, since=0):
        """How many updates from index since on took the progress away (progress-visible
        false)."""
        return sum(1 for _, _, p in self.updates[since:] if p.get("progress-visible") is False)


class ScreenReader:
    """Listens on the AT-SPI bus of a SessionBus as a screen reader does.

    events is the list, in arrival order, of ("insert", role, name, text) for a text inserted
    into a control and ("name", role, name) for an object's new name; paragraph separators
    in inserted text are turned into line breaks."""

    def __init__(self, bus):
        del bus  # The AT-SPI library finds the bus through DBUS_SESSION_BUS_ADDRESS.
        Atspi.init()
        self.events = []
        self._listener = Atspi.EventListener.new(self._on_event)
        for kind in ("object:text-changed:insert", "object:property-change:accessible-name"):
            self._listener.register(kind)

    def _on_event(self, event):
        try:
            role = event.source.get_role_name()
            if event.type.startswith("object:text-changed:insert"):
                text = str(event.any_data).replace("\u2029", "\n")
                self.events.append(("insert", role, event.source.get_name(), text))
            else:
                # Qt sends a reference to the object rather than its new name: ask for it.
                self.events.append(("name", role, event.source.get_name()))
        except GLib.Error:
            pass  # The object went away before we could ask; a closing window does that.

    def application(self, pid, timeout=30):
        """The accessible application of process pid, once it is on the bus."""

        def find():
            desktop = Atspi.get_desktop(0)
            for i in range(desktop.get_child_count()):
                app = desktop.get_child_at_index(i)
                try:
                    if app is not None and app.get_process_id() == pid:
                        return app
                except GLib.Error:
                    continue
            return None

        return wait_for(f"process {pid} on the AT-SPI bus", find, timeout)

    @staticmethod
    def descendants(accessible):
        """accessible and everything below it, depth first."""
        stack = [accessible]
        while stack:
            node = stack.pop()
            yield node
            for i in reversed(range(node.get_child_count())):
                child = node.get_child_at_index(i)
                if child is not None:
                    stack.append(child)

    def find(self, accessible, role, timeout=30):
        """The objects of the given role name under accessible ("push button", "label"...),
        waiting until there is at least one."""
        return wait_for(f"a {role} on the AT-SPI bus",
                        lambda: [node for node in self.descendants(accessible)
                                 if node.get_role_name() == role], timeout)

    @staticmethod
    def is_focused(accessible):
        return accessible.get_state_set().contains(Atspi.StateType.FOCUSED)

    @staticmethod
    def text(accessible):
        """The whole text of a text control, read through the AT-SPI text interface."""
        text = accessible.get_text_iface()
        return text.get_text(0, text.get_character_count()).replace("\u2029", "\n")
