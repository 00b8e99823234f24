"""Runs ZamList once on a private X server as a user would, for a machine without a display.

Presses btnWork, waits until the log says the run has finished, prints the log, saves a
screenshot of the window and then asks the window to close (WM_DELETE_WINDOW). Exits with the
program's status, or 1 if a step does not complete in time.

    PYTHONPATH=. /usr/bin/python3 scripts/run_headless.py --program build/app/ZamList \
        --screenshot build/screenshots/zamlist.png
"""

import argparse
import os
import sys

from testing.x11 import XError, XSession
from testing.zamlist import DONE, EXIT_TIMEOUT, RUN_TIMEOUT, FrmMain


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--screenshot", required=True)
    args = parser.parse_args()

    try:
        with XSession() as session:
            print(f"No display: running {args.program} on a private X server ({session.name})")
            frm = FrmMain(session, session.start([args.program]))
            frm.press_work()
            print("Pressed btnWork; waiting for the run to finish")
            log = frm.wait_log(f"{DONE!r} in the log", lambda log: DONE in log.lines,
                               RUN_TIMEOUT)
            print(f"Log:\n{log}")
            session.screenshot(frm.window, args.screenshot)
            frm.close_request()
            status = session.wait_exit(frm.program, EXIT_TIMEOUT)
    except XError as exc:
        print(f"run_headless: {exc}", file=sys.stderr)
        return 1
    print(f"Screenshot: {os.path.abspath(args.screenshot)}")
    print(f"ZamList exited with status {status}")
    return status


if __name__ == "__main__":
    sys.exit(main())
