"""The X11 driver for shell scripts.

    python3 -m testing.x11 show [options] -- PROGRAM [ARG...]
        Starts a private Xvfb, starts PROGRAM on it, waits for its window, prints the
        window's size (and with --icon-sizes the sizes in its _NET_WM_ICON), saves a settled
        screenshot with --screenshot, then sends a close request and waits for the program to
        end. Exits with the program's status, or 1 with a message if a step fails.

Run it from the repository root, or with the root on PYTHONPATH, with /usr/bin/python3.
"""

import argparse
import sys

from testing.x11 import XError, XSession


def show(args):
    env = dict(pair.split("=", 1) for pair in args.env)
    width, height = (int(n) for n in args.screen.split("x"))
    with XSession(width, height) as session:
        program = session.start(args.program, log_path=args.log, **env)
        window = session.find_window(args.title, args.timeout, program=program)
        print("window {:#x} {}x{} on {}".format(window.id, *session.client_size(window),
                                                  session.name))
        if args.icon_sizes:
            sizes = session.icon_sizes(window)
            print("icon sizes", " ".join(str(w) if w == h else f"{w}x{h}" for w, h in sizes))
        if args.screenshot:
            print("screenshot", session.screenshot(window, args.screenshot))
        session.close_request(window)
        status = session.wait_exit(program, args.timeout)
        print("exit status", status)
        return status


def main():
    parser = argparse.ArgumentParser(prog="python3 -m testing.x11",
                                     description=__doc__.splitlines()[0])
    commands = parser.add_subparsers(dest="command", required=True)
    show_parser = commands.add_parser("show", help="show a program's window, then close it")
    show_parser.add_argument("--title", default="FrmMain", help="window title to wait for")
    show_parser.add_argument("--screen", default="1024x768", help="WIDTHxHEIGHT of the screen")
    show_parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                             help="extra environment of the program (repeatable)")
    show_parser.add_argument("--log", help="file for the program's output")
    show_parser.add_argument("--icon-sizes", action="store_true",
                             help="print the window's icon sizes")
    show_parser.add_argument("--screenshot", metavar="PNG", help="save a settled screenshot")
    show_parser.add_argument("--timeout", type=float, default=20,
                             help="seconds to wait for the window and for the exit")
    show_parser.add_argument("program", nargs="+", help="the program and its arguments")
    show_parser.set_defaults(run=show)
    args = parser.parse_args()
    try:
        return args.run(args)
    except XError as exc:
        print(f"x11: {exc}", file=sys.stderr)
        return 1


if __name__ == "__main__":
    sys.exit(main())
