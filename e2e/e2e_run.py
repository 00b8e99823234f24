"""End-to-end test of ZamList as a user gets it.

Each case starts the program on its own private X server and uses it only from outside,
through real input; the log is read by selecting all of it and copying it to the clipboard,
as a user would. The program's output and the screenshots go to --out-dir.

    PYTHONPATH=<source root> /usr/bin/python3 e2e/e2e_run.py --program build/app/ZamList \
        --out-dir build/e2e [--case NAME]... [--slow-exit build/e2e/libzam_slow_exit.so]

A case is a function case_NAME(context) listed in CASES; it fails by raising Failure or
XError. context.start(name) gives a session with the program started on it.
"""

import argparse
import collections
import contextlib
import os
import re
import subprocess
import sys
import time

from testing.x11 import XError, XSession
from testing.zamlist import (CLIENT_SIZE, DONE, EXIT_TIMEOUT, FIRST_LINE, REFUSED, RESULT,
                             RUN_TIMEOUT, FrmMain, expected_results)

EXPECTED_RESULTS = collections.Counter(expected_results())
SANITIZER_REPORT = re.compile(
    r"WARNING: ThreadSanitizer|ERROR: (Address|Leak|Thread)Sanitizer"
    r"|SUMMARY: (Address|Leak|Thread|UndefinedBehavior)Sanitizer|:[0-9]+:[0-9]+: runtime error:")


class Failure(AssertionError):
    """A check of a case that did not hold."""


def check(condition, message):
    if not condition:
        raise Failure(message)


class Context:
    """What every case gets: the program to test and the folder for its output."""

    def __init__(self, program, out_dir, slow_exit=None):
        self.program = program
        self.out_dir = out_dir
        # A library to preload whose exit handler waits after the program's static
        # destructors (e2e/uSlowExit.cpp), or None.
        self.slow_exit = slow_exit
        self.logs = []  # The program output files of the case that runs now.

    def path(self, name):
        return os.path.join(self.out_dir, name)

    @contextlib.contextmanager
    def start(self, name, **env):
        """A private X server with the program started on it (extra environment env), its
        output in <out-dir>/<name>.log; yields (session, FrmMain) once the window shows."""
        with XSession() as session:
            print(f"{name}: Xvfb on display {session.name}")
            self.logs.append(self.path(f"{name}.log"))
            program = session.start([self.program], log_path=self.logs[-1], **env)
            yield session, FrmMain(session, program)


def check_run(lines, run):
    """Checks one run's part of the log: twelve result lines with the expected (number, sum)
    pairs, then exactly one completion line, then nothing else."""
    check(lines and lines[-1] == DONE, f"run {run}: the log does not end with {DONE!r}")
    body = [line for line in lines[:-1] if line != REFUSED]
    unexpected = [line for line in body if not RESULT.match(line)]
    check(not unexpected, f"run {run}: unexpected lines {unexpected}")
    pairs = collections.Counter(
        (int(m.group(2)), int(m.group(3))) for m in map(RESULT.match, body))
    check(pairs == EXPECTED_RESULTS,
          f"run {run}: results {sorted(pairs.elements())}, "
          f"expected {sorted(EXPECTED_RESULTS.elements())}")
    workers = {RESULT.match(line).group(1) for line in body}
    print(f"run {run}: 12 results from workers {sorted(workers)}, then {DONE!r}")


def check_idle_close(session, frm):
    """Asks the idle window to close and checks that the program then ends with status 0."""
    frm.close_request()
    started = time.monotonic()
    try:
        status = session.wait_exit(frm.program, EXIT_TIMEOUT)
    except XError as exc:
        raise Failure(f"an idle close request did not end the program: {exc}") from None
    print(f"the idle close request ended the program in {time.monotonic() - started:.2f} s "
          f"with status {status}")
    check(status == 0, f"the program exited with status {status}, expected 0")


def case_two_runs(context):
    """Two runs by mouse: close requests during the first are refused with one log line each,
    a click on the disabled button starts nothing, both runs give the expected results, and
    an idle close request ends the program with status 0."""
    with context.start("zamlist-e2e") as (session, frm):
        size = session.client_size(frm.window)
        check(size == CLIENT_SIZE, f"client size {size}, expected {CLIENT_SIZE}")
        log = frm.read_log()
        check(log.lines == [FIRST_LINE], f"the log at start is not just {FIRST_LINE!r}:\n{log}")

        # First run: close requests while it is in progress must be refused, one line each.
        frm.press_work()
        requests = 2
        for sent in range(1, requests + 1):
            frm.close_request()
            log = frm.wait_log(f"refusal {sent} in the log",
                               lambda log, n=sent: log.count(REFUSED) >= n)
            check(log.count(DONE) == 0,
                  "the run finished before the close request was answered; it cannot be tested")
            frm.check_running()
        print(f"{requests} close requests during the run were refused")

        # The button is disabled while the run is in progress: a click must not start anything.
        frm.press_work()

        log = frm.wait_log(f"{DONE!r} after the first run", lambda log: log.count(DONE) >= 1,
                           RUN_TIMEOUT)
        check(log.lines[0] == FIRST_LINE, f"the first line is not {FIRST_LINE!r}:\n{log}")
        check(log.count(REFUSED) == requests,
              f"{log.count(REFUSED)} refusal lines for {requests} close requests:\n{log}")
        check_run(log.lines[1:], 1)
        session.screenshot(frm.window, context.path("zamlist-e2e.png"))

        # Nothing more arrives once the run has finished, from the click on the disabled
        # button least of all: the next copy of the log is the same.
        settled = frm.read_log()
        check(settled.lines == log.lines, f"the log changed after the run finished:\n{settled}")

        # Second run: the same workers and table give the same twelve results again.
        first_run_end = len(log.lines)
        frm.press_work()
        log = frm.wait_log(f"{DONE!r} after the second run", lambda log: log.count(DONE) >= 2,
                           RUN_TIMEOUT)
        check_run(log.lines[first_run_end:], 2)
        check(log.count(REFUSED) == requests,
              f"{log.count(REFUSED)} refusal lines for {requests} close requests:\n{log}")
        session.screenshot(frm.window, context.path("zamlist-e2e-final.png"))

        check_idle_close(session, frm)


def case_x_server_killed(context):
    """The X server dies during a run: Qt ends the program with status 1 while the workers
    are still counting, and it must end so without a sanitizer report. With --slow-exit the
    process stays up after its static destructors, so that the workers report then and meet
    whatever exit destroyed."""
    env = {}
    if context.slow_exit:
        env["LD_PRELOAD"] = context.slow_exit
        # A sanitizer runtime asks to be the first library; this one intercepts nothing.
        env["ASAN_OPTIONS"] = os.environ.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
    with context.start("zamlist-x-server-killed", **env) as (session, frm):
        frm.press_work()
        log = frm.wait_log("a first result line", lambda log: any(map(RESULT.match, log.lines)))
        check(log.count(DONE) == 0, "the run ended before the X server was killed")
        session.kill_server()
        print("the X server was killed during the run")
        status = session.wait_exit(frm.program, EXIT_TIMEOUT)
    with open(context.logs[-1], errors="replace") as program_output:
        report = SANITIZER_REPORT.search(program_output.read())
    check(report is None,
          f"a sanitizer report in the program's output: {report and report.group(0)}")
    check(status == 1, f"the program exited with status {status}, expected 1")
    print(f"the program ended with status {status} and no sanitizer report")


CASES = [case_two_runs, case_x_server_killed]


def print_outputs(paths):
    """Shows what the program wrote, for a failed case."""
    for path in paths:
        with open(path, errors="replace") as program_output:
            text = program_output.read().strip()
        if text:
            print(f"program output ({os.path.basename(path)}):\n{text}", file=sys.stderr)


def main():
    names = [case.__name__[len("case_"):] for case in CASES]
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--case", action="append", choices=names,
                        help="run only this case (repeatable; default: all)")
    parser.add_argument("--slow-exit", metavar="LIBRARY",
                        help="preload LIBRARY (e2e/uSlowExit.cpp) where a case asks for it")
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    context = Context(os.path.abspath(args.program), args.out_dir, args.slow_exit)
    failed = []
    for case in CASES:
        name = case.__name__[len("case_"):]
        if args.case and name not in args.case:
            continue
        print(f"=== {name}")
        context.logs = []
        try:
            case(context)
        except (Failure, XError, subprocess.SubprocessError) as exc:
            print(f"FAILED {name}: {exc}", file=sys.stderr)
            failed.append(name)
            print_outputs(context.logs)
        else:
            print(f"ok {name}")
    print(f"screenshots in {os.path.abspath(args.out_dir)}")
    if failed:
        print(f"failed cases: {' '.join(failed)}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
