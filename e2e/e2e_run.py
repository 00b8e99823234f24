"""End-to-end test of ZamList as a user gets it.

Starts the program on a private X server and uses it only from outside, through real input:
presses btnWork, asks the window to close while the run is in progress (refused, one log line
per request), clicks the disabled button, waits for the run to finish, starts a second run,
and finally closes the window while it is idle, which must end the program with status 0.
The log is read by selecting all of it and copying it to the clipboard, as a user would.
Screenshots of the finished runs go to --out-dir.

    e2e_run.py --program path/to/ZamList --out-dir DIR

With --x-server-killed it checks instead how the program ends when its X server dies during
a run: Qt ends it with status 1 while the workers are still counting, and it must end so
without a sanitizer report. --preload LIBRARY preloads a library into the program (one whose
exit handler waits, to widen the moment in which a worker could touch what exit destroyed).
"""

import argparse
import collections
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from x11_session import XError, XSession, wait_for  # noqa: E402

TITLE = "FrmMain"
CLIENT_SIZE = (488, 458)
# Points inside the controls, in client coordinates: the middle of btnWork, and a point in
# the log's text area above its horizontal scroll bar.
BUTTON = (238 + 75 // 2, 38 + 25 // 2)
LOG_POINT = (16 + 100, 105 + 300)

FIRST_LINE = "memMsg"
DONE = "已计算完成"
REFUSED = "正在计算，不准退出!"
RESULT = re.compile(r"^线程([123]):(\d+)累加和为:(\d+)$")
SANITIZER_REPORT = re.compile(
    r"WARNING: ThreadSanitizer|ERROR: (Address|Leak|Thread)Sanitizer"
    r"|SUMMARY: (Address|Leak|Thread|UndefinedBehavior)Sanitizer|:[0-9]+:[0-9]+: runtime error:")
EXPECTED_RESULTS = collections.Counter({
    (100, 5050): 1, (136, 9316): 1, (306, 46971): 2, (156, 12246): 2, (152, 11628): 1,
    (106, 5671): 1, (655, 214840): 1, (53, 1431): 1, (99, 4950): 1, (157, 12403): 1,
})

# Bounds, generous enough for a sanitizer build on a busy two-core machine. A run pauses for
# about 6 s in all; nothing here waits for a fixed time.
START_TIMEOUT = 60
RUN_TIMEOUT = 90
STEP_TIMEOUT = 20
EXIT_TIMEOUT = 30


class Failure(AssertionError):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


class Log:
    """The lines of memMsg as the clipboard gives them."""

    def __init__(self, text):
        self.lines = text.replace("\r\n", "\n").split("\n")
        if self.lines and self.lines[-1] == "":
            self.lines.pop()

    def count(self, line):
        return self.lines.count(line)

    def __str__(self):
        return "\n".join(f"    {line}" for line in self.lines)


class Driver:
    def __init__(self, session, window, program):
        self.session = session
        self.window = window
        self.program = program

    def read_log(self):
        return Log(self.session.copy_text(self.window, *LOG_POINT))

    def wait_log(self, what, predicate, timeout=STEP_TIMEOUT):
        seen = []

        def poll():
            self.check_running()
            try:
                seen[:] = [self.read_log()]
            except XError:
                # A program that is quitting cannot answer the copy: report the exit instead.
                try:
                    self.program.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    pass
                self.check_running()
                raise
            return predicate(seen[0])

        try:
            wait_for(what, poll, timeout, interval=0.1)
        except XError as exc:
            raise Failure(f"{exc}; the log was:\n{seen[0] if seen else '(not read)'}") from None
        return seen[0]

    def check_running(self):
        check(self.program.poll() is None,
              f"the program exited with status {self.program.returncode} too early")
        check(self.session.is_viewable(self.window), "the window is no longer shown")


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


def run(program_path, out_dir):
    os.makedirs(out_dir, exist_ok=True)
    with XSession() as session:
        print(f"Xvfb on display {session.name}")
        program_log = open(os.path.join(out_dir, "zamlist-e2e.log"), "wb")
        program = subprocess.Popen([program_path], env=session.environment(),
                                   stdin=subprocess.DEVNULL, stdout=program_log,
                                   stderr=subprocess.STDOUT)
        try:
            status = drive(session, program, out_dir)
        finally:
            if program.poll() is None:
                program.kill()
                program.wait()
            program_log.close()
        return status


def drive(session, program, out_dir):
    window = session.find_window(TITLE, START_TIMEOUT)
    driver = Driver(session, window, program)
    check(session.client_size(window) == CLIENT_SIZE,
          f"client size {session.client_size(window)}, expected {CLIENT_SIZE}")

    log = driver.read_log()
    check(log.lines == [FIRST_LINE], f"the log at start is not just {FIRST_LINE!r}:\n{log}")

    # First run: close requests while it is in progress must be refused, one line each.
    session.click(window, *BUTTON)
    requests = 2
    for sent in range(1, requests + 1):
        session.close_request(window)
        log = driver.wait_log(f"refusal {sent} in the log",
                              lambda log, n=sent: log.count(REFUSED) >= n)
        check(log.count(DONE) == 0,
              "the run finished before the close request was answered; it cannot be tested")
        driver.check_running()
    print(f"{requests} close requests during the run were refused")

    # The button is disabled while the run is in progress: a click must not start anything.
    session.click(window, *BUTTON)

    log = driver.wait_log(f"{DONE!r} after the first run", lambda log: log.count(DONE) >= 1,
                          RUN_TIMEOUT)
    check(log.lines[0] == FIRST_LINE, f"the first line is not {FIRST_LINE!r}:\n{log}")
    check(log.count(REFUSED) == requests,
          f"{log.count(REFUSED)} refusal lines for {requests} close requests:\n{log}")
    check_run(log.lines[1:], 1)
    session.screenshot(window, os.path.join(out_dir, "zamlist-e2e.png"))

    # Nothing more arrives once the run has finished, from the click on the disabled button
    # least of all: the next copy of the log is the same.
    settled = driver.read_log()
    check(settled.lines == log.lines, f"the log changed after the run finished:\n{settled}")

    # Second run: the same workers and table give the same twelve results again.
    first_run_end = len(log.lines)
    session.click(window, *BUTTON)
    log = driver.wait_log(f"{DONE!r} after the second run", lambda log: log.count(DONE) >= 2,
                          RUN_TIMEOUT)
    check_run(log.lines[first_run_end:], 2)
    check(log.count(REFUSED) == requests,
          f"{log.count(REFUSED)} refusal lines for {requests} close requests:\n{log}")
    session.screenshot(window, os.path.join(out_dir, "zamlist-e2e-final.png"))

    # Idle: the close request is granted and the program ends by itself.
    session.close_request(window)
    started = time.monotonic()
    try:
        status = program.wait(timeout=EXIT_TIMEOUT)
    except subprocess.TimeoutExpired:
        raise Failure(f"the program did not exit within {EXIT_TIMEOUT} s of an idle close "
                      "request") from None
    print(f"the idle close request ended the program in {time.monotonic() - started:.2f} s "
          f"with status {status}")
    check(status == 0, f"the program exited with status {status}, expected 0")
    return 0


def x_server_killed(program_path, out_dir, preload, log_path):
    """Kills the X server while the first run is in progress and checks how the program
    ends: with status 1, Qt's verdict on a broken display connection, and no sanitizer
    report in its output."""
    os.makedirs(out_dir, exist_ok=True)
    with XSession() as session:
        env = session.environment()
        if preload:
            env["LD_PRELOAD"] = preload
            # A sanitizer runtime wants to be the first library; this one defines nothing it
            # intercepts.
            env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":verify_asan_link_order=0"
        with open(log_path, "wb") as program_log:
            program = subprocess.Popen([program_path], env=env, stdin=subprocess.DEVNULL,
                                       stdout=program_log, stderr=subprocess.STDOUT)
            try:
                window = session.find_window(TITLE, START_TIMEOUT)
                driver = Driver(session, window, program)
                session.click(window, *BUTTON)
                log = driver.wait_log("a first result line",
                                      lambda log: any(map(RESULT.match, log.lines)))
                check(log.count(DONE) == 0, "the run ended before the X server was killed")
                session.kill_server()
                print("the X server was killed during the run")
                try:
                    status = program.wait(timeout=EXIT_TIMEOUT)
                except subprocess.TimeoutExpired:
                    raise Failure(f"the program did not exit within {EXIT_TIMEOUT} s of losing "
                                  "its X server") from None
            finally:
                if program.poll() is None:
                    program.kill()
                    program.wait()
    with open(log_path, errors="replace") as program_output:
        output = program_output.read()
    report = SANITIZER_REPORT.search(output)
    check(report is None,
          f"a sanitizer report in the program's output: {report and report.group(0)}")
    check(status == 1, f"the program exited with status {status}, expected 1")
    print(f"the program ended with status {status} and no sanitizer report")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--out-dir", required=True)
    parser.add_argument("--x-server-killed", action="store_true")
    parser.add_argument("--preload")
    args = parser.parse_args()
    log_path = os.path.join(args.out_dir, "zamlist-e2e.log")
    if args.x_server_killed:
        log_path = os.path.join(args.out_dir, "zamlist-x-server-killed.log")
    try:
        if args.x_server_killed:
            status = x_server_killed(args.program, args.out_dir, args.preload, log_path)
        else:
            status = run(args.program, args.out_dir)
    except (Failure, XError) as exc:
        print(f"FAILED: {exc}", file=sys.stderr)
        if os.path.exists(log_path):
            with open(log_path, errors="replace") as program_output:
                text = program_output.read().strip()
            if text:
                print(f"program output:\n{text}", file=sys.stderr)
        return 1
    print(f"screenshots in {os.path.abspath(args.out_dir)}")
    return status


if __name__ == "__main__":
    sys.exit(main())
