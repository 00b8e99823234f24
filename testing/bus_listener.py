"""Records what programs announce on the session bus in $DBUS_SESSION_BUS_ADDRESS, one JSON
object a line on stdout, for testing.desktop_bus.BusListener:

    {"kind": "ready"}             once it listens
    {"kind": "atspi", ...}        an AT-SPI event: text inserted into or deleted from a text
                                  box, a changed accessible name, a gained or lost focus
    {"kind": "launcher", ...}     a launcher entry's Update signal (progress on the taskbar)
    {"kind": "tree", ...}         the answer to the command "tree APPLICATION" on stdin
    {"kind": "error", ...}        a command that failed

It ends when stdin is closed. Needs the system's Python with python3-gi and gir1.2-atspi-2.0.

    python3 -m testing.bus_listener
"""

import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi, Gio, GLib  # noqa: E402  (the versions must be chosen first)

ATSPI_EVENTS = (
    "object:text-changed:insert",
    "object:property-change:accessible-name",
    "object:state-changed:focused",
    "object:text-changed:delete",
)
LAUNCHER_INTERFACE = "com.canonical.Unity.LauncherEntry"
# How long a call to a program on the accessibility bus may take, in milliseconds.
CALL_TIMEOUT_MS = 10_000


def emit(**record):
    print(json.dumps(record, ensure_ascii=False), flush=True)


def state_names(accessible):
    return sorted(Atspi.StateType(state).value_nick
                  for state in accessible.get_state_set().get_states())


def describe(accessible, with_text=False):
    """Role, name, description, states and (with_text, for text) the text of accessible,
    read now."""
    node = {
        "role": accessible.get_role_name(),
        "name": accessible.get_name(),
        "description": accessible.get_description(),
        "states": state_names(accessible),
    }
    if with_text and "Text" in accessible.get_interfaces():
        node["text"] = Atspi.Text.get_text(accessible, 0, -1)
    return node


def on_atspi_event(event):
    """Records the event with its source as it is when the event arrives. Qt sends a changed
    name without the name itself, as a screen reader gets it: the source is asked for it."""
    record = {"kind": "atspi", "type": event.type, "detail1": event.detail1}
    if isinstance(event.any_data, str):
        record["data"] = event.any_data
    try:
        source = describe(event.source)
    except GLib.Error as exc:  # The source may be gone already (a closed message box).
        source = {"error": exc.message}
    record.update(source=source)
    emit(**record)


def on_launcher_update(_connection, sender, path, _interface, member, parameters):
    app_uri, properties = parameters.unpack()
    emit(kind="launcher", sender=sender, path=path, member=member, app_uri=app_uri,
         properties=properties)


def find_application(name):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        child = desktop.get_child_at_index(i)
        if child is not None and child.get_name() == name:
            return child
    return None


def tree(name):
    """Every object of application name, depth first, each with its depth."""
    application = find_application(name)
    if application is None:
        raise LookupError(f"no application named {name!r} on the accessibility bus")
    nodes = []

    def walk(accessible, depth):
        node = describe(accessible, with_text=True)
        node["depth"] = depth
        nodes.append(node)
        for i in range(accessible.get_child_count()):
            child = accessible.get_child_at_index(i)
            if child is not None:
                walk(child, depth + 1)

    walk(application, 0)
    return nodes


def on_command(channel, condition):
    line = channel.readline() if condition & GLib.IO_IN else ""
    if not line:  # End of input: the test is done with us.
        Atspi.event_quit()
        return False
    words = line.split(maxsplit=1)
    if len(words) == 2 and words[0] == "tree":
        try:
            emit(kind="tree", application=words[1].strip(), nodes=tree(words[1].strip()))
        except (LookupError, GLib.Error) as exc:
            emit(kind="error", command=line.strip(), message=str(exc))
    else:
        emit(kind="error", command=line.strip(), message="unknown command")
    return True


def main():
    Atspi.init()
    # What a record says about an event's source is read from the program with a call that
    # has a time-out, 0.8 s by default: a screen reader's choice, so that its user never waits
    # long. A sanitizer build on a busy two-core machine can take longer to answer, and the
    # record would lose its source; here a slow answer is still the answer.
    Atspi.set_timeout(CALL_TIMEOUT_MS, CALL_TIMEOUT_MS)
    listener = Atspi.EventListener.new(on_atspi_event)
    for event_type in ATSPI_EVENTS:
        listener.register(event_type)
    bus = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    bus.signal_subscribe(None, LAUNCHER_INTERFACE, None, None, None,
                         Gio.DBusSignalFlags.NONE, on_launcher_update)
    # Subscribing sends its match rule without waiting; the bus answers calls from one
    # connection in order, so once this call returns, the rule is in place.
    bus.call_sync("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                  "GetId", None, None, Gio.DBusCallFlags.NONE, -1, None)
    stdin = GLib.IOChannel.unix_new(sys.stdin.fileno())
    GLib.io_add_watch(stdin, GLib.PRIORITY_DEFAULT, GLib.IO_IN | GLib.IO_HUP, on_command)
    # Registering went through the registry synchronously, after the match rules for the
    # events on the same connection: whatever starts from now on is told that we listen.
    emit(kind="ready")
    Atspi.event_main()
    return 0


if __name__ == "__main__":
    sys.exit(main())
