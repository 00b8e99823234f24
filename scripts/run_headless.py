"""Runs ZamList once on a private X server as a user would, for a machine without a display.

Presses btnWork, waits until the log says the run has finished, prints the log, saves a
screenshot of the window and then asks the window to close (WM_DELETE_WINDOW). Exits with the
program's status, or 1 if a step does not complete in time.

    run_headless.py --program build/app/ZamList --screenshot build/screenshots/zamlist.png
"""

import argparse
import os
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))

from e2e_run import BUTTON, DONE, LOG_POINT, TITLE  # noqa: E402
from x11_session import XError, XSession, wait_for  # noqa: E402

RUN_TIMEOUT = 60
EXIT_TIMEOUT = 30


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--screenshot", required=True)
    args = parser.parse_args()

    with XSession() as session:
        print(f"No display: running {args.program} on a private X server ({session.name})")
        program = subprocess.Popen([args.program], env=session.environment(),
                                   stdin=subprocess.DEVNULL)
        try:
            window = session.find_window(TITLE)
            session.click(window, *BUTTON)
            print("Pressed btnWork; waiting for the run to finish")

            def finished_log():
                if program.poll() is not None:
                    raise XError(f"ZamList exited with status {program.returncode} during the run")
                text = session.copy_text(window, *LOG_POINT)
                return text if DONE in text else None

            log = wait_for(f"{DONE!r} in the log", finished_log, RUN_TIMEOUT, interval=0.2)
            print("Log:")
            print("\n".join(f"    {line}" for line in log.splitlines()))
            session.screenshot(window, args.screenshot)
            session.close_request(window)
            status = program.wait(timeout=EXIT_TIMEOUT)
        except (XError, subprocess.TimeoutExpired) as exc:
            print(f"run_headless: {exc}", file=sys.stderr)
            return 1
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
    print(f"Screenshot: {os.path.abspath(args.screenshot)}")
    print(f"ZamList exited with status {status}")
    return status


if __name__ == "__main__":
    sys.exit(main())
