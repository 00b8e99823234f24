#!/usr/bin/python3
"""Prints the icon sizes an X11 window offers in its _NET_WM_ICON property, e.g. "16 24 32".

Exits 1 if the window has no such property. Usage: x11-window-icons.py WINDOW_ID
"""
import sys

from Xlib import X, display


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    disp = display.Display()
    window = disp.create_resource_object("window", int(sys.argv[1], 0))
    prop = window.get_full_property(disp.intern_atom("_NET_WM_ICON"), X.AnyPropertyType)
    if prop is None or not prop.value:
        print("no _NET_WM_ICON", file=sys.stderr)
        return 1
    # The property is a run of images, each: width, height, then width * height ARGB pixels.
    data = list(prop.value)
    sizes = []
    i = 0
    while i + 2 <= len(data):
        width, height = data[i], data[i + 1]
        sizes.append((width, height))
        i += 2 + width * height
    print(" ".join(str(w) if w == h else f"{w}x{h}" for w, h in sorted(sizes)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
