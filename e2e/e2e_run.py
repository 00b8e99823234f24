"""End-to-end test of ZamList as a user gets it.

Each case starts the program on its own private X server and uses it only from outside,
through real input; the log is read by selecting all of it and copying it to the clipboard,
as a user would. The program's output and the screenshots go to --out-dir.

    PYTHONPATH=<source root> /usr/bin/python3 e2e/e2e_run.py --program build/app/ZamList \
        --out-dir build/e2e [--case NAME]...

A case is a function case_NAME(context) listed in CASES; it fails by raising Failure, XError
or BusError. context.start(name) gives a session with the program started on it. Every program
runs on one private D-Bus session bus with its AT-SPI bus, where context.reader listens as a
screen reader does and context.launcher records the launcher entry's progress.
"""

import argparse
import collections
import contextlib
import errno
import os
import subprocess
import sys
import time

from testing.desktop_bus import (BusError, LauncherEntryListener, ScreenReader, SessionBus,
                                 wait_for)
from testing.x11 import XError, XSession
from testing.zamlist import (CLIENT_SIZE, DONE, EXIT_TIMEOUT, FIRST_LINE, LOG_POINT, REFUSED,
                             RESULT, RUN_TIMEOUT, START_TIMEOUT, STEP_TIMEOUT, FrmMain,
                             expected_results)

EXPECTED_RESULTS = collections.Counter(expected_results())


class Failure(AssertionError):
    """A check of a case that did not hold."""


def check(condition, message):
    if not condition:
        raise Failure(message)


class Context:
    """What every case gets: the program to test and the folder for its output."""

    def __init__(self, program, out_dir, bus, refuse_threads):
        self.program = program
        self.refuse_threads = refuse_threads
        self.out_dir = out_dir
        self.logs = []  # The program output files of the case that runs now.
        self.bus = bus
        self.reader = ScreenReader(bus)
        self.launcher = LauncherEntryListener(bus)

    def path(self, name):
        return os.path.join(self.out_dir, name)

    @contextlib.contextmanager
    def start(self, name, find_window=True, **env):
        """A private X server with the program started on it (extra environment env), its
        output in <out-dir>/<name>.log; yields (session, FrmMain) once the window shows, or
        (session, program) at once without find_window."""
        with XSession() as session:
            print(f"{name}: Xvfb on display {session.name}")
            self.logs.append(self.path(f"{name}.log"))
            program = session.start([self.program], log_path=self.logs[-1],
                                    **{**self.bus.environment(), **env})
            yield session, (FrmMain(session, program) if find_window else program)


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


PROGRESS = "共12个任务,已完成:{}"
LAUNCHER_PATH = "/com/canonical/unity/launcherentry/io_github_zamlist_ZamList"
APP_URI = "application://io.github.zamlist.ZamList.desktop"


def check_spoken_run(events, run):
    """Checks what a screen reader was told during one run: the progress for none done, then
    for each task its result line inserted into the log and the progress counting it, then
    the completion line, and nothing else. Qt sends a label's new name as a reference to the
    label, so the reader asks for the name as each event arrives; the progress it reads back
    may already be a later one, never an earlier one."""
    kinds = [event[0] for event in events]
    check(kinds == ["name"] + ["insert", "name"] * 12 + ["insert"],
          f"run {run}: events out of order: {kinds}")
    names = [event[2] for event in events if event[0] == "name"]
    check(names[0] == PROGRESS.format(0), f"run {run}: first progress {names[0]!r}")
    check(names[-1] == PROGRESS.format(12), f"run {run}: last progress {names[-1]!r}")
    for done, name in enumerate(names):
        later = [PROGRESS.format(k) for k in range(done, 13)]
        check(name in later, f"run {run}: progress {name!r} after {done} results")
    inserted = [event[3] for event in events if event[0] == "insert"]
    check(all(text.startswith("\n") for text in inserted),
          f"run {run}: an insertion is not a new line: {inserted}")
    check_run([text[1:] for text in inserted], run)
    print(f"run {run}: the screen reader got 12 results, 13 progress texts and {DONE!r}, "
          f"in order")


def check_launcher_run(updates, run):
    """Checks the launcher entry's updates of one run: progress 0, 1/12, ..., 12/12, shown,
    then the progress taken away."""
    expected = [(LAUNCHER_PATH, APP_URI, {"progress": k / 12, "progress-visible": True})
                for k in range(13)]
    expected.append((LAUNCHER_PATH, APP_URI, {"progress": 1.0, "progress-visible": False}))
    check(updates == expected, f"run {run}: launcher entry updates {updates}")
    print(f"run {run}: the launcher entry showed 0 to 12 of 12 in order, then the end")


def case_keyboard_and_screen_reader(context):
    """Keyboard only: Tab Tab Space starts a run, Space runs again after it, then Return and
    keypad Enter; keys typed during the first run change nothing. A screen reader on the
    AT-SPI bus hears every result line, progress text and completion of each run in order;
    the button's name is its caption; the launcher entry shows each run's progress."""
    reader, launcher = context.reader, context.launcher
    with context.start("zamlist-e2e-keyboard") as (session, frm):
        app = reader.application(frm.program.pid)
        button = reader.find(app, "push button")[0]
        check("btnWork" in button.get_name(),
              f"the button's accessible name {button.get_name()!r} lacks its caption")
        # The user clicks into the log, where the window starts, and tabs to the button.
        session.click(frm.window, *LOG_POINT)
        session.keys("Tab", "Tab")
        wait_for("the focus on btnWork after Tab Tab", lambda: reader.is_focused(button),
                 STEP_TIMEOUT)
        lines = [FIRST_LINE]
        for run, key in enumerate(["space", "space", "Return", "KP_Enter"], start=1):
            first_event, first_update = len(reader.events), len(launcher.updates)
            session.key(key)
            if run == 1:
                wait_for("the first result of run 1",
                         lambda: any(e[0] == "insert" for e in reader.events[first_event:]),
                         RUN_TIMEOUT)
                session.keys(*"136", "space", "Return", "KP_Enter")
            wait_for(f"the end of run {run}, started by {key}",
                     lambda since=first_update: launcher.ends(since) >= 1, RUN_TIMEOUT)
            events = [e for e in reader.events[first_event:] if e[1] in ("text", "label")]
            check_spoken_run(events, run)
            check_launcher_run(launcher.updates[first_update:], run)
            lines += [e[3][1:] for e in events if e[0] == "insert"]
            check(reader.is_focused(button), f"after run {run} the focus is not on btnWork")
        # The log holds the four runs and nothing that was typed.
        log = frm.read_log()
        check(log.lines == lines, f"the log is not the four runs' lines:\n{log}")
        print("4 runs from the keyboard; the keys typed during the first changed nothing")
        check_idle_close(session, frm)


def case_languages(context):
    """Under LANG=C.UTF-8 the names the program adds are English, under zh_CN.UTF-8 Chinese;
    the design's own texts are the same in both."""
    added = {"C.UTF-8": ("Message log", "Number", "Progress"),
             "zh_CN.UTF-8": ("消息日志", "数字", "进度")}
    for lang, (log_name, number_name, progress) in added.items():
        env = {"LANG": lang, "LC_ALL": "", "LC_MESSAGES": "", "LANGUAGE": ""}
        with context.start(f"zamlist-e2e-{lang}", **env) as (session, frm):
            app = context.reader.application(frm.program.pid)
            texts = {node.get_name(): node for node in context.reader.find(app, "text")}
            check(set(texts) == {log_name, number_name},
                  f"{lang}: the text controls are named {sorted(texts)}")
            check(context.reader.text(texts[log_name]) == FIRST_LINE,
                  f"{lang}: the log reads {context.reader.text(texts[log_name])!r}")
            check(context.reader.text(texts[number_name]) == "100", f"{lang}: edtNum")
            button = context.reader.find(app, "push button")[0]
            check(button.get_name() == "btnWork", f"{lang}: button {button.get_name()!r}")
            label = context.reader.find(app, "label")[0]
            check((label.get_name(), label.get_description()) == ("000", progress),
                  f"{lang}: label {label.get_name()!r}, {label.get_description()!r}")
            check(session.window_title(frm.window) == "FrmMain", f"{lang}: title")
            print(f"{lang}: names {log_name!r}, {number_name!r}, {progress!r}; "
                  f"design texts unchanged")
            check_idle_close(session, frm)


def read_message_box(session, reader, app):
    """Waits for the program's error box, returns its text and its buttons' names as the
    screen reader gets them, and closes it as a window manager would."""
    box = reader.find(app, "alert", START_TIMEOUT)[0]
    texts = [n.get_name() for n in reader.find(box, "label") if n.get_name()]
    buttons = [n.get_name() for n in reader.find(box, "push button")]
    session.close_request(session.find_window("ZamList", STEP_TIMEOUT))
    wait_for("the error box to close",
             lambda: all(node.get_role_name() != "alert" for node in reader.descendants(app)),
             STEP_TIMEOUT)
    return texts, buttons


def case_refused_threads(context):
    """A system that refuses the workers' threads: the error box says which thread could not
    be created and why, Work then says no work can start, in the user's language, Qt's
    button too; the window still closes."""
    # The system's reason comes last, in the system's words: English in the C locale, and
    # whatever the C library has for Chinese where that locale is installed.
    expected = {
        "C.UTF-8": ("Could not create the thread of worker 线程1: ",
                    "No work can start: the workers or the task table are missing.", "OK"),
        "zh_CN.UTF-8": ("无法为工作线程 线程1 创建线程：", "无法开始工作：缺少工作线程或任务表。", "确定"),
    }
    asan = ":".join(filter(None, [os.environ.get("ASAN_OPTIONS"), "verify_asan_link_order=0"]))
    for lang, (created, no_work, ok) in expected.items():
        env = {"LANG": lang, "LC_ALL": "", "LC_MESSAGES": "", "LANGUAGE": "",
               "LD_PRELOAD": context.refuse_threads, "ASAN_OPTIONS": asan}
        with context.start(f"zamlist-e2e-refused-{lang}", find_window=False, **env) as (
                session, program):
            app = context.reader.application(program.pid)
            texts, buttons = read_message_box(session, context.reader, app)
            reason = texts[0][len(created):] if len(texts) == 1 else ""
            check(len(texts) == 1 and texts[0].startswith(created) and reason,
                  f"{lang}: the start-up error reads {texts}")
            check(lang != "C.UTF-8" or reason == os.strerror(errno.EAGAIN),
                  f"{lang}: the system's reason reads {reason!r}")
            check(buttons == [ok], f"{lang}: the error box's buttons are {buttons}")
            frm = FrmMain(session, program)
            frm.press_work()
            work_texts, _ = read_message_box(session, context.reader, app)
            check(work_texts == [no_work], f"{lang}: Work said {work_texts}")
            print(f"{lang}: {texts[0]!r}, then {no_work!r}, button {ok!r}")
            check_idle_close(session, frm)


CASES = [case_two_runs, case_keyboard_and_screen_reader, case_languages, case_refused_threads]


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
    parser.add_argument("--refuse-threads-library", required=True,
                        help="the preload library that makes std::thread fail")
    parser.add_argument("--case", action="append", choices=names,
                        help="run only this case (repeatable; default: all)")
    args = parser.parse_args()
    os.makedirs(args.out_dir, exist_ok=True)
    with SessionBus() as bus:
        context = Context(os.path.abspath(args.program), args.out_dir, bus,
                          os.path.abspath(args.refuse_threads_library))
        return run_cases(context, args.case)


def run_cases(context, only):
    """Runs the cases named in only (all if empty) and returns the exit status."""
    failed = []
    for case in CASES:
        name = case.__name__[len("case_"):]
        if only and name not in only:
            continue
        print(f"=== {name}")
        context.logs = []
        try:
            case(context)
        except (Failure, XError, BusError, subprocess.SubprocessError) as exc:
            print(f"FAILED {name}: {exc}", file=sys.stderr)
            failed.append(name)
            print_outputs(context.logs)
        else:
            print(f"ok {name}")
    print(f"screenshots in {os.path.abspath(context.out_dir)}")
    if failed:
        print(f"failed cases: {' '.join(failed)}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
