#!/usr/bin/python3
"""Asks an X11 window to close, as a window manager's close button does.

Sends the window a WM_PROTOCOLS client message carrying WM_DELETE_WINDOW, which is the
request a toolkit turns into its close event (Qt: QWidget::closeEvent), so the program may
still refuse. Does nothing else: it neither destroys the window nor signals the process.

Usage: x11-close-window.py WINDOW_ID     (decimal, or hex with 0x; DISPLAY selects the server)
"""
import sys

from Xlib import X, display, protocol


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    window_id = int(sys.argv[1], 0)
    disp = display.Display()
    window = disp.create_resource_object("window", window_id)
    wm_protocols = disp.intern_atom("WM_PROTOCOLS")
    wm_delete = disp.intern_atom("WM_DELETE_WINDOW")
    if wm_delete not in (window.get_wm_protocols() or []):
        print(f"window {window_id:#x} does not take WM_DELETE_WINDOW", file=sys.stderr)
        return 1
    event = protocol.event.ClientMessage(
        window=window,
        client_type=wm_protocols,
        data=(32, [wm_delete, X.CurrentTime, 0, 0, 0]),
    )
    window.send_event(event, event_mask=X.NoEventMask)
    disp.sync()
    return 0


if __name__ == "__main__":
    sys.exit(main())
