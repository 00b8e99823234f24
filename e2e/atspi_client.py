"""A one-shot AT-SPI client for the end-to-end test, as an assistive tool uses a program on a
desktop where no input can be sent from outside (Wayland): on the accessibility bus of the
session bus in $DBUS_SESSION_BUS_ADDRESS it finds the application named APPLICATION and

    press APPLICATION ROLE NAME     does the action "Press" of the first ROLE whose name
                                    contains NAME, and prints "pressed"
    text APPLICATION ROLE NAME      prints the whole text of the first ROLE named NAME

Exits 1 with the reason on stderr when the object is not there (yet). Needs the system's
Python with python3-gi and gir1.2-atspi-2.0.

    python3 e2e/atspi_client.py press ZamList "push button" btnWork
"""

import sys
import warnings

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402  (the version must be chosen first)


def find(application, role, name, exact):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and app.get_name() == application:
            found = search(app, role, name, exact)
            if found is not None:
                return found
    return None


def search(accessible, role, name, exact):
    if accessible.get_role_name() == role:
        own = accessible.get_name() or ""
        if own == name or (not exact and name in own):
            return accessible
    for index in range(accessible.get_child_count()):
        child = accessible.get_child_at_index(index)
        if child is not None:
            found = search(child, role, name, exact)
            if found is not None:
                return found
    return None


def action_name(accessible, index):
    """The name of accessible's action index. The library's call for it is marked deprecated
    for one that this version does not have yet."""
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", DeprecationWarning)
        return Atspi.Action.get_action_name(accessible, index)


def main():
    command, application, role, name = sys.argv[1:5]
    accessible = find(application, role, name, exact=command == "text")
    if accessible is None:
        print(f"no {role} {name!r} in {application!r} on the accessibility bus", file=sys.stderr)
        return 1
    if command == "press":
        for index in range(Atspi.Action.get_n_actions(accessible)):
            if action_name(accessible, index) == "Press":
                Atspi.Action.do_action(accessible, index)
                print("pressed")
                return 0
        print(f"the {role} has no action 'Press'", file=sys.stderr)
        return 1
    print(Atspi.Text.get_text(accessible, 0, -1), end="")
    return 0


if __name__ == "__main__":
    sys.exit(main())
