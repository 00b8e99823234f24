"""End-to-end test of ZamList as a user gets it.

Each case starts the program on its own private X server and uses it only from outside,
through real input; the log is read by selecting all of it and copying it to the clipboard,
as a user would. Where a case needs them, a private session bus with the accessibility bus
(AT-SPI) carries what a screen reader and the taskbar are told, and a listener records it;
the orca case has Debian's screen reader itself listen, its speech written to a file
(testing/screen_reader.py). The program's output, the listener's, Orca's speech and debug log
and the screenshots go to --out-dir.

    PYTHONPATH=<source root> /usr/bin/python3 e2e/e2e_run.py --program build/app/ZamList \
        --fail-threads-library build/e2e/libzam_fail_std_threads.so \
        --translations app/translations --out-dir build/e2e [--case NAME]... \
        [--slow-exit build/e2e/libzam_slow_exit.so] \
        [--count-icon-sends build/e2e/libzam_count_icon_sends.so] \
        [--drive-offscreen build/e2e/libzam_drive_offscreen.so]
    PYTHONPATH=<source root> /usr/bin/python3 e2e/e2e_run.py --registered CASE...

A case is a function case_NAME(context) listed in CASES; it fails by raising Failure or
XError. context.start(name) gives a session with the program started on it,
context.start_on_bus(name) the same on a private session bus, with a listener.
"""

import argparse
import collections
import concurrent.futures
import contextlib
import glob
import os
import re
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unicodedata
import xml.etree.ElementTree as ElementTree

import testing
from testing.desktop_bus import BusListener, SessionBus
from testing.screen_reader import ScreenReader, SpeechLog
from testing.x11 import XError, XSession, wait_for
from testing.zamlist import (APPLICATION, CLIENT_SIZE, DONE, EXIT_TIMEOUT, FIRST_LINE, PROGRESS,
                             REFUSED, RESULT, RUN_TIMEOUT, START_TIMEOUT, STEP_TIMEOUT, TASKS,
                             FrmMain, Log, announcements, controls, expected_results,
                             launcher_updates, split_after, split_runs)

EXPECTED_RESULTS = collections.Counter(expected_results())
# The sizes of the program's icon, smallest first.
ICON_SIZES = (16, 24, 32, 48, 256)
# The sanitizer reports that fail a run, as scripts/test.sh reads them: one expression a line.
with open(os.path.join(os.path.dirname(testing.__file__), "sanitizer-reports.ere")) as _reports:
    SANITIZER_REPORT = re.compile("|".join(line.strip() for line in _reports if line.strip()))


class Failure(AssertionError):
    """A check of a case that did not hold."""


_SAYING = threading.Lock()


def say(*args):
    """print() for what parts of a case that run side by side say: a line whole."""
    with _SAYING:
        print(*args, flush=True)


def check(condition, message):
    if not condition:
        raise Failure(message)


class Verdicts:
    """Checks of one case that are judged one by one: each prints its verdict, and the case
    fails at the end if any failed."""

    def __init__(self):
        self.failed = []

    def check(self, name, function, *args):
        try:
            function(*args)
        except (Failure, XError) as exc:
            print(f"  FAILED {name}: {exc}")
            self.failed.append(name)
        else:
            print(f"  ok {name}")

    def finish(self):
        if self.failed:
            raise Failure(f"failed checks: {', '.join(self.failed)}")


class Context:
    """What every case gets: the program to test, the helpers it needs and the folder for its
    output."""

    def __init__(self, program, out_dir, fail_threads_library=None, translations=None,
                 slow_exit=None, count_icon_sends=None, drive_offscreen=None):
        self.program = program
        self.out_dir = out_dir
        self.fail_threads_library = fail_threads_library
        self.translations = translations
        # A library to preload whose exit handler waits after the program's static
        # destructors (e2e/uSlowExit.cpp), or None.
        self.slow_exit = slow_exit
        # A library to preload that counts the icons the program sends to X
        # (e2e/uCountIconSends.cpp), or None.
        self.count_icon_sends = count_icon_sends
        # A library to preload that drives the program on the offscreen platform through two
        # descriptors (e2e/uDriveOffscreen.cpp), or None.
        self.drive_offscreen = drive_offscreen
        self.logs = []  # The program output files of the case that runs now.
        self._locales = None  # A folder for the locales the system lacks, made when needed.

    def path(self, name):
        return os.path.join(self.out_dir, name)

    def close(self):
        if self._locales:
            shutil.rmtree(self._locales, ignore_errors=True)

    @contextlib.contextmanager
    def launch(self, name, bus=False, args=(), stderr_path=None, wrapper=(), **env):
        """A private X server (and with bus, a private session bus with the accessibility
        bus and a listener on it) with the program started on it (command-line arguments args,
        extra environment env, where None removes a variable; through the command wrapper,
        which gets the program's path as its first argument, if given), its output in
        <out-dir>/<name>.log (its standard error in stderr_path instead, if given); yields
        (session, program, listener or None) at once."""
        with contextlib.ExitStack() as stack:
            session = stack.enter_context(XSession())
            say(f"{name}: Xvfb on display {session.name}")
            listener = None
            if bus:
                session_bus = stack.enter_context(SessionBus(session.environment()))
                listener = stack.enter_context(
                    BusListener(session_bus, log_path=self.path(f"{name}-listener.log")))
                # Qt talks to the accessibility bus only when asked to, or when a desktop
                # setting says that assistive technology runs; here it does.
                env = session_bus.program_environment(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                                                      **env)
            self.logs.append(self.path(f"{name}.log"))
            program = session.start([*wrapper, self.program, *args], log_path=self.logs[-1],
                                    stderr_path=stderr_path, **env)
            yield session, program, listener

    @contextlib.contextmanager
    def start(self, name, **env):
        """A private X server with the program started on it (extra environment env), its
        output in <out-dir>/<name>.log; yields (session, FrmMain) once the window shows."""
        with self.launch(name, **env) as (session, program, _):
            yield session, FrmMain(session, program)

    @contextlib.contextmanager
    def start_on_bus(self, name, **env):
        """start() on a private session bus with the accessibility bus; yields (session,
        FrmMain, BusListener) once the window shows and its controls are on the
        accessibility bus: from then on the program tells the listener, which listened before
        the program started, everything."""
        with self.launch(name, bus=True, **env) as (session, program, listener):
            frm = FrmMain(session, program)
            listener.wait_tree("the window's controls on the accessibility bus", APPLICATION,
                               has_controls, START_TIMEOUT)
            yield session, frm, listener

    def locale_environment(self, name):
        """The environment that gives the program the locale name (as LANG) and no other
        language setting. A locale the system has not generated is made in a private folder
        (LOCPATH) from the locales package's sources, so that the C library speaks it too."""
        env = {var: "" for var in os.environ if var.startswith("LC_")}
        env.update(LANG=name, LC_ALL="", LANGUAGE="")
        if name.startswith("C.") or _system_has_locale(name):
            return env
        if self._locales is None:
            self._locales = tempfile.mkdtemp(prefix="zam-locales-")
        language, _, charmap = name.partition(".")
        target = os.path.join(self._locales, name)
        if not os.path.isdir(target):
            result = subprocess.run(["localedef", "-i", language, "-f", charmap or "UTF-8",
                                     target], capture_output=True, text=True, timeout=120,
                                    check=False)
            if not os.path.isdir(target):
                raise Failure(f"localedef could not make {name} (scripts/deps.sh test installs "
                              f"locales): {result.stderr.strip()}")
        env["LOCPATH"] = self._locales
        return env

    def fail_threads_environment(self):
        """The environment that makes the system refuse the program's worker threads: the
        library given with --fail-threads-library, preloaded after the sanitizer runtime
        where the program has one."""
        if not self.fail_threads_library:
            raise Failure("no --fail-threads-library given")
        return self.preload_environment(self.fail_threads_library)

    def sanitizer_log_environment(self, name):
        """The environment that sends a sanitizer's reports to files of their own,
        <out-dir>/<name>.sanitizer.<pid>, for a program whose standard error is closed; the
        caller's sanitizer settings are kept."""
        log_path = f"log_path={self.path(name)}.sanitizer"
        return {var: ":".join(filter(None, [os.environ.get(var), log_path]))
                for var in ("ASAN_OPTIONS", "UBSAN_OPTIONS")}

    def sanitizer_logs(self, name):
        """The report files that sanitizer_log_environment(name) made."""
        return sorted(glob.glob(glob.escape(self.path(name)) + ".sanitizer.*"))

    def preload_environment(self, library):
        """The environment that preloads library into the program, after the sanitizer
        runtime where the program has one."""
        preload = [library]
        linked = subprocess.run(["ldd", self.program], capture_output=True, text=True,
                                timeout=30, check=False).stdout
        sanitizer = re.search(r"^\s*libasan\.so\S*\s+=>\s+(\S+)", linked, re.MULTILINE)
        if sanitizer:
            preload.insert(0, sanitizer.group(1))
        return {"LD_PRELOAD": ":".join(preload)}

    def translation(self, language):
        """The shipped catalog of language (app/translations/zamlist_<language>.ts) as a dict
        from each English source text to its finished translation."""
        path = os.path.join(self.translations or "", f"zamlist_{language}.ts")
        try:
            root = ElementTree.parse(path).getroot()
        except (OSError, ElementTree.ParseError) as exc:
            raise Failure(f"cannot read the catalog {path}: {exc}") from None
        catalog = {}
        for message in root.iter("message"):
            text = message.find("translation")
            if text is not None and text.get("type") not in ("unfinished", "obsolete"):
                catalog[message.findtext("source")] = text.text or ""
        return catalog


def _system_has_locale(name):
    wanted = name.lower().replace("-", "").replace("utf8", "utf-8")
    listed = subprocess.run(["locale", "-a"], capture_output=True, text=True, timeout=30,
                            check=False).stdout.split()
    return any(entry.lower().replace("utf8", "utf-8") == wanted for entry in listed)


def has_controls(nodes):
    """The window's controls (see controls()) in the accessible tree nodes, or None while one
    is missing."""
    try:
        return controls(nodes)
    except XError:
        return None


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
    say(f"run {run}: {TASKS} results from workers {sorted(workers)}, then {DONE!r}")


def check_idle_close(session, frm, what="the program"):
    """Asks the idle window to close and checks that the program (named what in the
    messages) then ends with status 0."""
    frm.close_request()
    started = time.monotonic()
    try:
        status = session.wait_exit(frm.program, EXIT_TIMEOUT)
    except XError as exc:
        raise Failure(f"an idle close request did not end {what}: {exc}") from None
    say(f"the idle close request ended {what} in {time.monotonic() - started:.2f} s "
        f"with status {status}")
    check(status == 0, f"{what} exited with status {status}, expected 0")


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


# The texts the program adds to its window's design for assistive technology, as English
# source texts: (control, property) -> text. Under another language they are the shipped
# catalog's translations.
ADDED_TEXTS = {
    ("log", "name"): "Message log",
    ("number", "name"): "Number",
    ("label", "description"): "Progress",
    ("button", "description"): "Runs the twelve counting tasks",
}
# The window's designed texts, the same in every language: (control, property) -> text.
# The button's caption is checked in its name, which must contain it.
DESIGN_TEXTS = {
    ("window", "name"): "FrmMain",
    ("label", "name"): "000",
    ("number", "text"): "100",
    ("log", "text"): FIRST_LINE,
}
# The error a worker whose thread the system refuses gives at start-up.
THREAD_ERROR = "Could not create the thread of worker %1: %2"
FIRST_WORKER = "线程1"

CJK = re.compile(r"[\u4e00-\u9fff]")


def expected_announcements(log_lines):
    """What a screen reader must be told for one run whose lines in the log are log_lines
    (twelve results and refusals of close requests, then the completion): the progress for
    none done, then each line, a result followed by the progress it makes, then the
    completion."""
    told = [("progress", PROGRESS.format(0))]
    done = 0
    for line in log_lines[:-1]:
        told.append(("line", line))
        if RESULT.match(line):
            done += 1
            told.append(("progress", PROGRESS.format(done)))
    return told + [("line", log_lines[-1])]


def check_announced(listener, log, runs):
    """Every result line, every progress text and the completion of the last runs runs in
    the log went to the accessibility bus, in the order the window showed them. A progress
    text is the label's name as the listener read it on the event, as a screen reader does;
    the task table keeps two progress changes of a run at least some 80 ms apart, plenty
    for that read."""
    told, rest = split_runs(announcements(listener.records()))
    check(len(told) == runs and not rest,
          f"{len(told)} completed runs and {len(rest)} announcements after them on the "
          f"accessibility bus, expected {runs} runs: {told + [rest]}")
    log_runs, _ = split_after(log.lines[1:], lambda line: line == DONE)
    for run, (run_told, run_lines) in enumerate(zip(told, log_runs[-runs:]), start=1):
        expected = expected_announcements(run_lines)
        check(run_told == expected,
              f"run {run}: the accessibility bus was told\n    {run_told}\nexpected\n    {expected}")
    print(f"  {runs} runs: each result line, progress text and completion announced in order")


def check_launcher(listener, runs):
    """Each run published its progress on the launcher entry: k/12 for k = 1..11 in order
    (after 0/12 at its start, if sent), then its end as one update (progress 1, hidden): a
    dock skips updates that come too close together."""
    updates = launcher_updates(listener.records())
    per_run, current = split_after(updates, lambda update: update[1] is False)
    check(len(per_run) == runs and not current,
          f"{len(per_run)} ended runs and {len(current)} updates after them on the launcher "
          f"entry, expected {runs} runs: {updates}")
    for run, run_updates in enumerate(per_run, start=1):
        shown, end = run_updates[:-1], run_updates[-1]
        if shown and shown[0] == (0.0, True):
            shown = shown[1:]
        expected = [(k / TASKS, True) for k in range(1, TASKS)]
        check(len(shown) == TASKS - 1 and all(abs(p - e) < 1e-9 and v is True
                                              for (p, v), (e, _) in zip(shown, expected))
              and end == (1.0, False),
              f"run {run}: launcher updates {run_updates}, expected 0/{TASKS} (optional), "
              f"1/{TASKS} ... {TASKS - 1}/{TASKS} shown, then progress 1 hidden")
    print(f"  {runs} runs: {TASKS - 1} launcher-entry updates in order, then one for the end")


def check_names(nodes, added_texts):
    """The button's name contains its caption; the added names are added_texts; the
    design's texts are as designed."""
    found = controls(nodes)
    wrong = []
    button = found["button"]["name"]
    if "btnWork" not in button:
        wrong.append(f"the button's accessible name {button!r} lacks its caption 'btnWork'")
    for (control, prop), text in {**DESIGN_TEXTS, **added_texts}.items():
        shown = found[control].get(prop)
        if shown != text:
            wrong.append(f"the {control}'s {prop} is {shown!r}, expected {text!r}")
    check(not wrong, "; ".join(wrong))


def wait_run(frm, listener, run, what):
    """Waits until run number run has been announced as started, then as completed."""
    def started(records):
        told = announcements(records)
        return told.count(("progress", PROGRESS.format(0))) >= run

    def completed(records):
        return announcements(records).count(("line", DONE)) >= run

    frm.check_running()
    listener.wait(f"run {run} to start after {what}", started, STEP_TIMEOUT)
    listener.wait(f"run {run} to complete", completed, RUN_TIMEOUT)


def wait_button_focus(listener, run):
    """Waits until the button has the focus after run number run has completed."""
    def focused(records):
        told = 0
        for record in records:
            if (record["kind"] == "atspi" and record["type"] == "object:text-changed:insert"
                    and record.get("data", "").endswith(DONE)):
                told += 1
            elif (told >= run and record["kind"] == "atspi"
                  and record["type"] == "object:state-changed:focused" and record["detail1"]):
                return record["source"].get("role") == "push button" or record["source"]
        return False

    gained = listener.wait(f"the focus after run {run}", focused, STEP_TIMEOUT)
    check(gained is True, f"after run {run} the focus went to {gained}, not to the button")


def case_keyboard(context):
    """Runs from the keyboard alone, on a private session bus with the accessibility bus:
    Tab Tab Space starts a run, Space starts the next once the button has the focus again,
    Return and keypad Enter do the same; digits and letters typed during a run change
    nothing; the log stays editable for a user who clicks into it. Along the way: the
    accessible names, every result line, progress text and completion told to the
    accessibility bus in order, and the run's progress on the launcher entry."""
    verdicts = Verdicts()
    with context.start_on_bus("zamlist-keyboard",
                              **context.locale_environment("C.UTF-8")) as (session, frm,
                                                                           listener):
        verdicts.check("accessible names (C.UTF-8)", check_names, listener.tree(APPLICATION),
                       ADDED_TEXTS)
        runs = 0

        def keyboard_runs():
            nonlocal runs
            frm.activate()
            session.keys("Tab", "Tab", "space")
            listener.wait("the first result of run 1 after Tab Tab Space",
                          lambda records: any(kind == "line" and RESULT.match(text)
                                              for kind, text in announcements(records)),
                          RUN_TIMEOUT)
            # Keys a user types while the results arrive: none may reach the log.
            session.keys(*"1234567890", *"qwertyuiop")
            typed_before_end = announcements(listener.records()).count(("line", DONE)) == 0
            check(typed_before_end, "run 1 ended before the keys were typed; cannot be tested")
            wait_run(frm, listener, 1, "Tab Tab Space")
            runs = 1
            for key in ("space", "Return", "KP_Enter"):
                wait_button_focus(listener, runs)
                session.key(key)
                wait_run(frm, listener, runs + 1, key)
                runs += 1
            wait_button_focus(listener, runs)

        verdicts.check("Tab Tab Space, then Space, Return and keypad Enter each start a run",
                       keyboard_runs)

        # Until the log is read, every key went to the button or the window.
        keyboard_records = listener.records()
        log = frm.read_log()

        def log_exact():
            check(log.lines[0] == FIRST_LINE, f"the first line is not {FIRST_LINE!r}:\n{log}")
            check(len(log.lines) == 1 + runs * (TASKS + 1),
                  f"{len(log.lines)} lines in the log after {runs} runs, expected "
                  f"{1 + runs * (TASKS + 1)}:\n{log}")
            for run in range(1, runs + 1):
                check_run(log.lines[1 + (run - 1) * (TASKS + 1):1 + run * (TASKS + 1)], run)

        verdicts.check("the log holds exactly the lines of the runs, nothing typed",
                       log_exact)

        def keyboard_kept_off_the_log():
            # From the moment the button first has the focus, the keys press it or fall on
            # the window: neither text box may get the focus, nor lose text.
            on_button = False
            for record in keyboard_records:
                if record["kind"] != "atspi":
                    continue
                source = record["source"]
                gained = record["type"] == "object:state-changed:focused" and record["detail1"]
                on_button = on_button or (gained and source.get("role") == "push button")
                check(not (on_button and gained and source.get("role") == "text"),
                      f"the focus went to the {source.get('role')} {source.get('name')!r} "
                      f"while the keyboard worked the button")
                check(record["type"] != "object:text-changed:delete",
                      f"text was deleted from the {source.get('role')} "
                      f"{source.get('name')!r}: {record.get('data')!r}")
            check(on_button, "the button never had the focus")

        verdicts.check("the keyboard never put the focus on a text box, no text deleted",
                       keyboard_kept_off_the_log)
        verdicts.check("AT-SPI: results, progress and completion in order", check_announced,
                       listener, log, runs)
        verdicts.check(f"launcher entry: {TASKS - 1} updates per run, then the end",
                       check_launcher, listener, runs)

        def log_editable():
            # Reading the log put the focus there and the cursor at its end, as a user's
            # click and Ctrl+End do; what is typed now goes into the last line. The log is
            # read again only once both keys have arrived: a click that overtook them would
            # be a double click, which selects a word.
            start = len(listener.records())
            session.keys("x", "7")
            listener.wait("the typed keys to reach the log",
                          lambda records: [text for kind, text in announcements(records[start:])
                                           if kind == "line"] == ["x", "7"], STEP_TIMEOUT)
            typed = frm.read_log()
            check(typed.lines == log.lines[:-1] + [log.lines[-1] + "x7"],
                  f"typing into the log after the runs did not add 'x7' to its last "
                  f"line:\n{typed}")

        verdicts.check("the log takes what a user types into it", log_editable)
        session.screenshot(frm.window, context.path("zamlist-keyboard.png"))
        check_idle_close(session, frm)
    verdicts.finish()


# Orca says a notification as its role, then its name, and ends the utterance with a full
# stop. The refusal's full-width comma, which Orca sends as it is, reaches the generic
# module's file as ","; both sides are compared in compatibility form (NFKC).
SPOKEN_NOTIFICATION = re.compile(r"^notification (.*?)\.?$")
SPOKEN_BUTTON = "btnWork push button"


def spoken_texts(utterances):
    """The names of the notifications among Orca's utterances, in order."""
    texts = []
    for utterance in utterances:
        match = SPOKEN_NOTIFICATION.match(unicodedata.normalize("NFKC", utterance).strip())
        if match:
            texts.append(match.group(1))
    return texts


def speakable(text):
    return unicodedata.normalize("NFKC", text)


def print_speech_times(debug_path):
    """Prints, for each run, when Orca sent its first and its last result line to speech and
    its completion, from the times in Orca's debug log: results spoken as they arrive are
    spread over the run's seconds, not sent together at its end."""
    spoken = re.compile(r"^(\d+):(\d+):(\d+\.\d+) - SPEECH OUTPUT: 'notification (.*?)\.?'")
    results = []
    with open(debug_path, errors="replace") as debug_log:
        for line in debug_log:
            match = spoken.match(line)
            if not match:
                continue
            hours, minutes, seconds, text = match.groups()
            when = int(hours) * 3600 + int(minutes) * 60 + float(seconds)
            if RESULT.match(text):
                results.append(when)
            elif text == DONE and results:
                print(f"  Orca spoke the run's {len(results)} results over "
                      f"{results[-1] - results[0]:.2f} s, and the completion "
                      f"{when - results[-1]:.3f} s after the last")
                results = []


def case_orca(context):
    """Orca, Debian's screen reader, on the private display and accessibility bus, with
    speech-dispatcher writing every utterance to a file. Without the focus leaving the button
    and the window, Orca speaks the progress for none done, then each of the twelve result
    lines as it arrives with the progress after it, the refusal of a close request made
    during the run and the completion, exactly as the log shows them, for a run started by
    Tab Tab Space, one by Return and one by a click on btnWork."""
    verdicts = Verdicts()
    with contextlib.ExitStack() as stack:
        session = stack.enter_context(XSession())
        print(f"orca: Xvfb on display {session.name}")
        bus = stack.enter_context(SessionBus(session.environment()))
        speech = stack.enter_context(SpeechLog(session.environment(bus.environment())))
        # Kept for reading once the speech folder is gone.
        stack.callback(lambda: shutil.copyfile(speech.path,
                                               context.path("zamlist-orca-spoken.txt")))
        reader = stack.enter_context(
            ScreenReader(session, bus, speech, debug_path=context.path("zamlist-orca-debug.log")))
        # Tells when a run has its first result, and reads the log at the end, through the
        # accessibility bus: the clipboard would need keys, and Qt's bridge leaks a key event
        # that the screen reader has not answered yet when the program ends.
        listener = stack.enter_context(
            BusListener(bus, log_path=context.path("zamlist-orca-listener.log")))
        print(f"  Orca said {speech.lines()!r} when it started")
        context.logs.append(context.path("zamlist-orca.log"))
        program = session.start(
            [context.program], log_path=context.logs[-1],
            **bus.program_environment(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1",
                                      **context.locale_environment("C.UTF-8")))
        frm = FrmMain(session, program)
        frm.activate()
        ways = []  # (how the run was started, its utterances)

        def run(way, press):
            start = len(speech.lines())
            results = sum(kind == "line" and bool(RESULT.match(text))
                          for kind, text in announcements(listener.records()))
            press()
            listener.wait(f"a result line in the log after {way}",
                          lambda records: sum(kind == "line" and bool(RESULT.match(text))
                                              for kind, text in announcements(records))
                          > results, RUN_TIMEOUT)
            frm.close_request()

            def button_after_completion(lines):
                # The completion, then the focus back on the button, so the next key goes
                # there: Orca says so.
                said = lines[start:]
                done = [i for i, line in enumerate(said) if spoken_texts([line]) == [DONE]]
                return done and any(line.startswith(SPOKEN_BUTTON) for line in said[done[0]:])

            said = speech.wait(f"Orca to speak the completion after {way}, then the button",
                               button_after_completion, RUN_TIMEOUT)
            ways.append((way, speech.lines()[start:]))
            return said

        for way, press in (("Tab Tab Space", lambda: session.keys("Tab", "Tab", "space")),
                           ("Return", lambda: session.key("Return")),
                           ("a click on btnWork", frm.press_work)):
            verdicts.check(f"{way} starts a run that Orca speaks", run, way, press)
        log = Log(controls(listener.tree(APPLICATION))["log"]["text"].replace("\u2029", "\n"))
        log_runs, _ = split_after(log.lines[1:], lambda line: line == DONE)

        def spoken_as_logged(way, utterances, run_lines):
            check_run(run_lines, way)
            check(run_lines.count(REFUSED) == 1,
                  f"{run_lines.count(REFUSED)} refusals in the log for one close request")
            expected = [speakable(text) for _, text in expected_announcements(run_lines)]
            told = spoken_texts(utterances)
            check(told == expected,
                  f"Orca said\n    {told}\nexpected\n    {expected}")
            print(f"  {way}: Orca spoke {len(told)} texts of the run, as the log shows them")

        check(len(log_runs) == len(ways), f"{len(log_runs)} runs in the log, {len(ways)} "
              f"started:\n{log}")
        for (way, utterances), run_lines in zip(ways, log_runs):
            verdicts.check(f"Orca: {way}", spoken_as_logged, way, utterances, run_lines)
        print_speech_times(context.path("zamlist-orca-debug.log"))
        if ways:
            way, utterances = ways[0]
            print(f"  Orca's spoken log of the run started by {way}:")
            print("\n".join(f"    {line}" for line in utterances))
        check_idle_close(session, frm)
    left = {"Orca": reader.leftovers(), "speech-dispatcher": speech.leftovers()}
    verdicts.check("Orca and speech-dispatcher leave nothing running", check,
                   not any(left.values()), f"still running: {left}")
    verdicts.finish()


def check_startup_error(context, lang, env, catalog, verdicts):
    """Starts the program with its worker threads refused under lang: the error box names
    the resource and the worker, then gives the system's reason, in lang's language (its
    button too); after it, the window shows and closes normally."""
    reason = subprocess.run(
        [sys.executable, "-c", "import errno, locale, os\n"
         "locale.setlocale(locale.LC_ALL, '')\nprint(os.strerror(errno.EAGAIN))"],
        env={**os.environ, **env}, capture_output=True, text=True, timeout=30,
        check=True).stdout.strip()
    expected = catalog.get(THREAD_ERROR, THREAD_ERROR).replace("%1", FIRST_WORKER).replace(
        "%2", reason)
    tag = lang.split(".")[0]
    with context.launch(f"zamlist-{tag}-no-threads", bus=True, **env,
                        **context.fail_threads_environment()) as (session, program, listener):
        box = session.find_window(APPLICATION, START_TIMEOUT, program=program)

        def box_nodes(nodes):
            # The box comes up while the window is being made: its texts are the program's
            # only labels and buttons then (its icon is a label without a name).
            labels = [n for n in nodes if n["role"] == "label" and n["name"]]
            buttons = [n for n in nodes if n["role"] == "push button"]
            return labels and buttons and (labels, buttons)

        # The box shows before the program has joined the accessibility bus, which it does
        # from the box's own event loop.
        labels, buttons = listener.wait_tree("the error box's text and button on the "
                                             "accessibility bus", APPLICATION, box_nodes,
                                             START_TIMEOUT)
        session.screenshot(box, context.path(f"zamlist-{tag}-no-threads.png"))

        def box_text():
            check(len(labels) == 1 and labels[0]["name"] == expected,
                  f"the error box says {[n['name'] for n in labels]}, expected {expected!r}")
            if catalog:
                check(CJK.search(reason), f"the system's reason {reason!r} is not Chinese")
                check(all(CJK.search(b["name"]) for b in buttons),
                      f"the error box's buttons {[b['name'] for b in buttons]} are not Chinese")
            else:
                check(not any(CJK.search(b["name"]) for b in buttons),
                      f"the error box's buttons {[b['name'] for b in buttons]} are not English")
            print(f"  the error box says {labels[0]['name']!r} "
                  f"with {[b['name'] for b in buttons]}")

        verdicts.check(f"failed start-up error box ({lang})", box_text)
        # Closing the box lets the start-up go on; the idle window then closes normally.
        session.close_request(box)
        frm = FrmMain(session, program)
        check_idle_close(session, frm)


def case_languages(context):
    """The program under LANG=C.UTF-8 and LANG=zh_CN.UTF-8: the texts it adds for assistive
    technology and its error box after a failed start-up are English, then Chinese (the
    shipped catalog's), while the design's texts are the same in both; a run and a refused
    close request under zh_CN.UTF-8 log and announce exactly the designed texts."""
    verdicts = Verdicts()
    for lang, language in (("C.UTF-8", None), ("zh_CN.UTF-8", "zh_CN")):
        env = context.locale_environment(lang)
        catalog = context.translation(language) if language else {}
        added = {key: catalog.get(text, text) for key, text in ADDED_TEXTS.items()}
        if language:
            untranslated = [t for t in ADDED_TEXTS.values() if not CJK.search(catalog.get(t, ""))]
            verdicts.check(f"the {language} catalog translates every added text",
                           lambda u=untranslated: check(not u, f"not translated: {u}"))
        tag = lang.split(".")[0]
        with context.start_on_bus(f"zamlist-{tag}", **env) as (session, frm, listener):
            verdicts.check(f"accessible names ({lang})", check_names,
                           listener.tree(APPLICATION), added)
            if language:
                def designed_run():
                    frm.press_work()
                    frm.close_request()
                    wait_run(frm, listener, 1, "a click on btnWork")
                    log = frm.read_log()
                    check(log.count(REFUSED) == 1,
                          f"{log.count(REFUSED)} refusal lines for one close request:\n{log}")
                    check(log.lines[0] == FIRST_LINE, f"the first line is not {FIRST_LINE!r}")
                    check_run(log.lines[1:], 1)
                    check_announced(listener, log, 1)

                verdicts.check(f"a run's texts as designed ({lang})", designed_run)
                session.screenshot(frm.window, context.path(f"zamlist-{tag}.png"))
            check_idle_close(session, frm)
        check_startup_error(context, lang, env, catalog, verdicts)
    verdicts.finish()


def case_x_server_killed(context):
    """The X server dies during a run: Qt ends the program with status 1 while the workers
    are still counting, and it must end so without a sanitizer report. With --slow-exit the
    process stays up after its static destructors, so that the workers report then and meet
    whatever exit destroyed."""
    env = context.preload_environment(context.slow_exit) if context.slow_exit else {}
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


def case_window_icon(context):
    """The window shows the program's icon in its five sizes, and the program sends it to the
    X server once: 272 KiB of _NET_WM_ICON, which Qt would send twice for a window made while
    the application already had an icon."""
    if not context.count_icon_sends:
        raise Failure("no --count-icon-sends given")
    sends_file = context.path("zamlist-window-icon.sends")
    env = context.preload_environment(context.count_icon_sends)
    env["ZAM_ICON_SENDS_FILE"] = sends_file
    with context.start("zamlist-window-icon", **env) as (session, frm):
        sizes = session.icon_sizes(frm.window)
        expected = [(size, size) for size in ICON_SIZES]
        check(sizes == expected, f"the window's icon sizes are {sizes}, expected {expected}")
        print(f"the window's icon has the sizes {' '.join(str(w) for w, _ in sizes)}")
        check_idle_close(session, frm)
    check(os.path.exists(sends_file), "the icon counter wrote no report")
    with open(sends_file) as report:
        words = report.read().split()
    check(len(words) == 4, f"the icon counter's report is {' '.join(words)!r}")
    sends, values = int(words[1]), int(words[3])
    expected_values = sum(2 + size * size for size in ICON_SIZES)
    check(sends == 1, f"the program sent its icon {sends} times, expected once")
    check(values == expected_values,
          f"the icon sent had {values} values, expected {expected_values}")
    print(f"the program sent its icon once: {values * 4} bytes")


STANDARD_STREAMS = ("stdin", "stdout", "stderr")


def closed_stream_run(context, stream, runtime_dir):
    """One row of case_closed_streams: the program started with descriptor stream closed,
    and with its runtime folder in XDG_RUNTIME_DIR or without the variable, gives a full run
    and closes with status 0; its sanitizer reports, if any, go to files of their own."""
    name = f"zamlist-closed-{STANDARD_STREAMS[stream]}" + ("" if runtime_dir else "-no-runtime-dir")
    what = (f"the program with {STANDARD_STREAMS[stream]} closed and "
            + ("XDG_RUNTIME_DIR set" if runtime_dir else "no XDG_RUNTIME_DIR"))
    env = context.sanitizer_log_environment(name)
    if not runtime_dir:
        env["XDG_RUNTIME_DIR"] = None
    # The shell closes the descriptor and then becomes the program, as a launcher does.
    wrapper = ["/bin/sh", "-c", f'exec "$0" {stream}>&-']
    try:
        with context.start(name, wrapper=wrapper, **env) as (session, frm):
            frm.press_work()
            log = frm.wait_log(f"{DONE!r} from {what}", lambda log: log.count(DONE) >= 1,
                               RUN_TIMEOUT, interval=0.5)
            check(log.lines[0] == FIRST_LINE, f"the first line is not {FIRST_LINE!r}:\n{log}")
            check_run(log.lines[1:], f"1 of {what}")
            check_idle_close(session, frm, what)
    finally:
        # A report explains any failure above better than the failure itself.
        reports = context.sanitizer_logs(name)
        check(not reports, f"sanitizer reports from {what}: {' '.join(reports)}")


def case_closed_streams(context):
    """The program started with one of its standard streams closed, as a launcher may start
    it, with and without XDG_RUNTIME_DIR (without it Qt warns on standard error at start-up,
    into whatever file has descriptor 2 then): each of the six gives a full run and closes
    with status 0. They run side by side, each on its own X server: a run is mostly pauses."""
    verdicts = Verdicts()
    rows = [(stream, runtime_dir) for stream in range(len(STANDARD_STREAMS))
            for runtime_dir in (True, False)]
    with concurrent.futures.ThreadPoolExecutor(max_workers=len(rows)) as pool:
        runs = {row: pool.submit(closed_stream_run, context, *row) for row in rows}
    for (stream, runtime_dir), run in runs.items():
        verdicts.check(f"{STANDARD_STREAMS[stream]} closed, "
                       + ("XDG_RUNTIME_DIR set" if runtime_dir else "no XDG_RUNTIME_DIR"),
                       run.result)
    verdicts.finish()


# The options that print a text and end the program, with what the text must hold.
TEXT_OPTIONS = {
    "--help": r"^Usage: .*ZamList \[options\]\n.*--help-all.*-v, --version",
    "-h": None,  # The same text as the long option's; None: compared with it.
    "--help-all": r"^Usage: .*--help-all.*--platform <platformName.*--reverse",
    "--version": r"^ZamList \d+\.\d+\.\d+\n$",
    "-v": None,
}
SAME_TEXT = {"-h": "--help", "-v": "--version"}


def _unused_display():
    """A display name no X server answers on: a number without a socket or a lock file."""
    for number in range(4711, 4811):
        if not any(os.path.exists(path) for path in (f"/tmp/.X11-unix/X{number}",
                                                     f"/tmp/.X{number}-lock")):
            return f":{number}"
    raise Failure("no unused display number between :4711 and :4810")


def case_command_line(context):
    """--help, -h, --help-all, --version and -v print their text and end with status 0 with
    no display, with one nobody answers on and on the offscreen platform, the same text in
    each; a text that cannot be written (/dev/full) ends with another status. An unknown
    option is reported on standard error and the window opens anyway, and Qt's own options
    next to it still work."""
    verdicts = Verdicts()
    base = {var: value for var, value in os.environ.items()
            if var not in ("DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM")}
    base.update(context.locale_environment("C.UTF-8"))
    runtime_dir = tempfile.mkdtemp(prefix="zam-cli-")
    base["XDG_RUNTIME_DIR"] = runtime_dir
    settings = {
        "no display": ([], base),
        "unreachable display": ([], {**base, "DISPLAY": _unused_display()}),
        "-platform offscreen": (["-platform", "offscreen"], base),
    }
    texts = {}

    def run(option, setting, stdout=subprocess.PIPE):
        prefix, env = settings[setting]
        return subprocess.run([context.program, *prefix, option], env=env, stdout=stdout,
                              stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=60,
                              check=False)

    def text_row(option, setting):
        result = run(option, setting)
        output = result.stdout.decode(errors="replace")
        errors = result.stderr.decode(errors="replace")
        check(result.returncode == 0,
              f"status {result.returncode}, expected 0; stderr: {errors.strip()!r}")
        report = SANITIZER_REPORT.search(errors)
        check(report is None, f"a sanitizer report: {report and report.group(0)}")
        pattern = TEXT_OPTIONS[option]
        if pattern:
            check(re.search(pattern, output, re.DOTALL), f"the text does not match {pattern!r}:"
                                                          f"\n{output}")
        reference = texts.setdefault(SAME_TEXT.get(option, option), output)
        check(output == reference,
              f"the text differs from the first one seen:\n{output}\nexpected\n{reference}")

    try:
        for option in TEXT_OPTIONS:
            for setting in settings:
                verdicts.check(f"{option} with {setting}", text_row, option, setting)
        print(f"  {len(TEXT_OPTIONS)} options x {len(settings)} settings: "
              f"{len(texts)} distinct texts, the same in every setting")

        def full_output(option):
            with open("/dev/full", "wb") as full:
                result = run(option, "no display", stdout=full)
            check(result.returncode != 0,
                  f"{option} >/dev/full ended with status 0; stderr: {result.stderr!r}")
            print(f"  {option} >/dev/full: status {result.returncode}")

        for option in ("--version", "--help-all"):
            verdicts.check(f"{option} >/dev/full fails", full_output, option)
    finally:
        shutil.rmtree(runtime_dir, ignore_errors=True)

    # A launcher's field code and a session manager's option the program does not take, with
    # a geometry for the first window, which Qt takes.
    stderr_path = context.path("zamlist-unknown-option.stderr")
    origin = (123, 45)
    args = ("--foo", "%U", "-qwindowgeometry", f"488x458+{origin[0]}+{origin[1]}")
    with context.launch("zamlist-unknown-option", args=args, stderr_path=stderr_path) as (
            session, program, _):
        frm = FrmMain(session, program)

        def unknown_reported():
            with open(stderr_path, errors="replace") as errors:
                text = errors.read()
            check("ZamList: Unknown option 'foo'." in text.splitlines(),
                  f"standard error does not report the unknown option: {text!r}")
            print(f"  the window opened with {' '.join(args)}; standard error says "
                  f"\"ZamList: Unknown option 'foo'.\"")

        def qt_option_taken():
            shown = session.client_origin(frm.window)
            check(shown == origin, f"the window is at {shown}, -qwindowgeometry asked {origin}")

        verdicts.check("an unknown option is reported and the window opens", unknown_reported)
        verdicts.check("Qt's -qwindowgeometry still works", qt_option_taken)
        check_idle_close(session, frm)
    verdicts.finish()


class DrivenProgram:
    """The program on the offscreen platform, driven through e2e/uDriveOffscreen.cpp; each
    step returns how long the program took to answer it, in seconds."""

    def __init__(self, context, env, log_path):
        if not context.drive_offscreen:
            raise Failure("no --drive-offscreen given")
        command_read, self._command = os.pipe()
        self._answers, answer_write = os.pipe()
        env = {**env, **context.preload_environment(context.drive_offscreen),
               "ZAM_DRIVE_IN": str(command_read), "ZAM_DRIVE_OUT": str(answer_write),
               "QT_QPA_PLATFORM": "offscreen"}
        with open(log_path, "wb") as log:
            self.started = time.monotonic()
            self.process = subprocess.Popen([context.program], env=env, stdin=subprocess.DEVNULL,
                                            stdout=log, stderr=subprocess.STDOUT,
                                            pass_fds=(command_read, answer_write))
        os.close(command_read)
        os.close(answer_write)
        self._buffer = b""

    def answer(self, expected, timeout=START_TIMEOUT):
        """Waits for the answer expected; returns the time it arrived."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self._buffer:
            left = deadline - time.monotonic()
            ready, _, _ = select.select([self._answers], [], [], max(left, 0))
            if not ready:
                raise Failure(f"no answer {expected!r} from the program in {timeout} s")
            chunk = os.read(self._answers, 256)
            if not chunk:
                raise Failure(f"the program ended (status {self.process.wait()}) before "
                              f"answering {expected!r}")
            self._buffer += chunk
        line, self._buffer = self._buffer.split(b"\n", 1)
        check(line.decode() == expected, f"the program answered {line!r}, expected {expected!r}")
        return time.monotonic()

    def step(self, command, expected, timeout=STEP_TIMEOUT):
        sent = time.monotonic()
        os.write(self._command, f"{command}\n".encode())
        return self.answer(expected, timeout) - sent

    def close(self):
        """Asks the idle window to close; returns how long the program took to end."""
        sent = time.monotonic()
        os.write(self._command, b"close\n")
        try:
            status = self.process.wait(timeout=EXIT_TIMEOUT)
        except subprocess.TimeoutExpired:
            raise Failure(f"the program did not end in {EXIT_TIMEOUT} s after the close "
                          f"request") from None
        check(status == 0, f"the program ended with status {status}")
        return time.monotonic() - sent

    def kill(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for fd in (self._command, self._answers):
            with contextlib.suppress(OSError):
                os.close(fd)


class SilentBus:
    """A unix socket that accepts every connection and never says a word: a bus that
    answers nothing."""

    def __init__(self, path):
        self.address = f"unix:path={path}"
        self._socket = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self._socket.bind(path)
        self._socket.listen(16)
        self._accepted = []
        self._thread = threading.Thread(target=self._accept, daemon=True)
        self._thread.start()

    def _accept(self):
        with contextlib.suppress(OSError):
            while True:
                self._accepted.append(self._socket.accept()[0])

    def close(self):
        self._socket.shutdown(socket.SHUT_RDWR)
        self._socket.close()
        self._thread.join(timeout=10)
        for connection in self._accepted:
            connection.close()


@contextlib.contextmanager
def bus_daemon():
    """A private session bus daemon; yields (address, Popen). Stopped (and continued first,
    if stopped) on leaving."""
    daemon = subprocess.Popen(["dbus-daemon", "--session", "--nofork", "--print-address=1"],
                              stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                              stdin=subprocess.DEVNULL)
    try:
        ready, _, _ = select.select([daemon.stdout], [], [], START_TIMEOUT)
        check(ready, "dbus-daemon printed no address")
        yield daemon.stdout.readline().decode().strip(), daemon
    finally:
        daemon.send_signal(signal.SIGCONT)
        daemon.terminate()
        daemon.wait(timeout=30)


# The most the start-up and the first click may take with a bus that never answers, beyond
# what they take without a bus.
BUS_ALLOWANCE = 0.100


def case_silent_bus(context):
    """On the offscreen platform, the start-up (to the message loop with the window shown)
    and the first click take no more than 0.1 s longer with a session bus that accepts and
    never answers, or a bus daemon stopped after start-up, than with no bus at all; the window
    answers during the run and closes after it; with a healthy daemon the launcher entry gets
    the run's updates (dbus-monitor listening). Two rounds, side by side; the least of each
    setting counts. On X11 the window shows and works with the silent bus too."""
    verdicts = Verdicts()
    folder = tempfile.mkdtemp(prefix="zam-bus-")
    base = {var: value for var, value in os.environ.items()
            if var not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS")}
    base.update(context.locale_environment("C.UTF-8"), XDG_RUNTIME_DIR=folder)
    silent = SilentBus(os.path.join(folder, "silent"))
    timings = collections.defaultdict(list)
    monitor_output = context.path("zamlist-silent-bus-monitor.log")

    def one(setting, round_number):
        with contextlib.ExitStack() as stack:
            monitor = daemon = None
            if setting == "no bus":
                address = f"unix:path={folder}/nobody"
            elif setting == "silent bus":
                address = silent.address
            else:
                address, daemon = stack.enter_context(bus_daemon())
                if setting == "healthy daemon":
                    log = stack.enter_context(open(monitor_output, "wb"))
                    monitor = subprocess.Popen(
                        ["dbus-monitor", "--address", address,
                         "type='signal',interface='com.canonical.Unity.LauncherEntry'"],
                        stdout=log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
                    stack.callback(lambda: (monitor.terminate(), monitor.wait(timeout=30)))
                    # dbus-monitor has subscribed once it prints its own NameAcquired.
                    wait_for("dbus-monitor to listen",
                             lambda: os.path.getsize(monitor_output) > 0, STEP_TIMEOUT)
            name = f"zamlist-bus-{setting.replace(' ', '-')}-{round_number}"
            context.logs.append(context.path(f"{name}.log"))
            program = DrivenProgram(context, {**base, "DBUS_SESSION_BUS_ADDRESS": address},
                                    context.logs[-1])
            stack.callback(program.kill)
            start_up = program.answer("ready") - program.started
            if setting == "stopped daemon":
                daemon.send_signal(signal.SIGSTOP)
            click = program.step("click", "clicked")
            ping = program.step("ping", "pong")
            program.step("idle", "idle", RUN_TIMEOUT)
            closing = program.close()
            timings[setting].append((start_up, click, ping, closing))
            print(f"  {setting}, round {round_number}: start-up {start_up * 1000:.0f} ms, "
                  f"first click {click * 1000:.1f} ms, then an answer in "
                  f"{ping * 1000:.1f} ms; closed in {closing * 1000:.0f} ms")
            if monitor:
                # The run's updates reach a bus listener: 0/12 to 11/12 shown, then the end.
                def ended():
                    with open(monitor_output, errors="replace") as text:
                        return text.read().count("member=Update") >= TASKS + 1
                wait_for("the launcher entry's updates at dbus-monitor", ended, STEP_TIMEOUT)
                with open(monitor_output, errors="replace") as text:
                    updates = text.read().split("member=Update")[1:]
                check(len(updates) == TASKS + 1 and "boolean false" in updates[-1]
                      and not any("boolean false" in update for update in updates[:-1]),
                      f"dbus-monitor saw {len(updates)} launcher-entry updates, expected "
                      f"{TASKS + 1}, only the last hidden")
                print(f"  dbus-monitor saw {len(updates)} launcher-entry updates, the last "
                      f"hiding the progress")

    settings = ("no bus", "silent bus", "stopped daemon", "healthy daemon")
    try:
        for round_number in (1, 2):
            for setting in settings:
                verdicts.check(f"{setting}, round {round_number}", one, setting, round_number)
    finally:
        silent.close()
        shutil.rmtree(folder, ignore_errors=True)

    def bounded(setting):
        check(len(timings[setting]) == 2 and len(timings["no bus"]) == 2,
              f"not every round of {setting!r} and 'no bus' ran")
        for index, what in ((0, "start-up"), (1, "first click")):
            least = min(t[index] for t in timings[setting])
            reference = min(t[index] for t in timings["no bus"])
            print(f"  {what}: {least * 1000:.1f} ms with {setting}, {reference * 1000:.1f} ms "
                  f"with no bus")
            check(least <= reference + BUS_ALLOWANCE,
                  f"the {what} took {(least - reference) * 1000:.0f} ms longer with {setting} "
                  f"than with no bus")

    for setting in ("silent bus", "stopped daemon"):
        verdicts.check(f"{setting}: start-up and first click within "
                       f"{BUS_ALLOWANCE * 1000:.0f} ms of no bus", bounded, setting)

    def on_x11():
        # Qt's accessibility bridge would wait for the silent bus without end as the window
        # is made; the program keeps Qt off it after a second's probe.
        folder = tempfile.mkdtemp(prefix="zam-bus-x11-")
        silent = SilentBus(os.path.join(folder, "silent"))
        try:
            started = time.monotonic()
            with context.start("zamlist-bus-silent-x11", DBUS_SESSION_BUS_ADDRESS=silent.address,
                               **context.locale_environment("C.UTF-8")) as (session, frm):
                shown = time.monotonic() - started
                frm.press_work()
                log = frm.wait_log(f"{DONE!r}", lambda log: log.count(DONE) >= 1, RUN_TIMEOUT)
                check_run(log.lines[1:], 1)
                check_idle_close(session, frm)
            print(f"  on X11 with the silent bus the window showed after {shown:.2f} s")
        finally:
            silent.close()
            shutil.rmtree(folder, ignore_errors=True)
        with open(context.logs[-1], errors="replace") as output:
            check("does not answer; going on without it" in output.read(),
                  "the program did not say that it went on without the silent bus")

    verdicts.check("X11: the window shows and works with the silent bus", on_x11)
    verdicts.finish()


def build_file(context, *parts):
    """A file of the build tree the program was built in (<build>/app/ZamList)."""
    return os.path.join(os.path.dirname(os.path.dirname(context.program)), *parts)


def case_manual_page(context):
    """The built manual page renders without a word on standard error with LANG=C (groff's
    ascii device), naming the window's Chinese texts in English, and under C.UTF-8, quoting
    them as the window shows them; it claims no right-to-left layout (-reverse)."""
    page = build_file(context, "packaging", "ZamList.1")
    check(os.path.exists(page), f"no manual page {page}")
    verdicts = Verdicts()
    rows = (
        ({"LANG": "C", "LC_ALL": "C", "LANGUAGE": ""},
         ['it adds [Chinese: "calculation finished"]',
          'adds the line [Chinese: "calculating, no exit!"] to the log',
          'for example [Chinese: "thread 2"]:136[Chinese: "sum is:"]9316.']),
        (context.locale_environment("C.UTF-8"),
         [f"it adds {DONE}.", f"adds the line {REFUSED} to the log",
          "for example 线程2:136累加和为:9316.", f"then {PROGRESS.format('k')}"]),
    )

    def row(env, expected):
        result = subprocess.run(["man", "-l", page], capture_output=True, text=True,
                                env={**os.environ, **env, "MANPAGER": "cat", "MANWIDTH": "80"},
                                stdin=subprocess.DEVNULL, timeout=60, check=False)
        check(result.returncode == 0 and result.stderr == "",
              f"man -l: status {result.returncode}, stderr {result.stderr!r}")
        flat = " ".join(result.stdout.split())
        missing = [text for text in expected if text not in flat]
        check(not missing, f"the page lacks {missing}:\n{result.stdout}")
        check("-reverse" not in flat and "right to left" not in flat,
              "the page still documents a right-to-left layout")
        if env.get("LANG") == "C":
            check(flat.isascii(), "the page has characters the ascii device cannot show")

    for env, expected in rows:
        verdicts.check(f"LANG={env['LANG']} man -l", row, env, expected)
    verdicts.finish()


# Every Chinese character the window's texts use.
WINDOW_CHINESE = sorted(set(CJK.findall(DONE + REFUSED + PROGRESS + "线程累加和为")))


def pixels_differing(first, second):
    """How many pixels differ between two images of one size (ImageMagick's compare)."""
    result = subprocess.run(["compare", "-metric", "AE", first, second, "null:"],
                            capture_output=True, text=True, timeout=60, check=False)
    words = result.stderr.split()
    check(result.returncode in (0, 1) and words, f"compare failed: {result.stderr!r}")
    return float(words[0])


def _fontconfig_file(folder, name, dirs):
    """A private fontconfig file that knows only the fonts in dirs."""
    path = os.path.join(folder, f"{name}.conf")
    with open(path, "w", encoding="utf-8") as conf:
        conf.write('<?xml version="1.0"?>\n'
                   '<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n<fontconfig>\n'
                   + "".join(f"  <dir>{d}</dir>\n" for d in dirs)
                   + f"  <cachedir>{folder}/cache-{name}</cachedir>\n</fontconfig>\n")
    return path


def _recommended_fonts(context):
    """The alternatives of the font the package recommends (its CPack settings in the build
    tree), and the folders of the first one installed."""
    with open(build_file(context, "CPackConfig.cmake"), encoding="utf-8") as settings:
        found = re.search(r'set\(CPACK_DEBIAN_PACKAGE_RECOMMENDS "([^"]*)"\)', settings.read())
    check(found, "the package recommends nothing")
    groups = [[name.strip() for name in group.split("|")] for group in found.group(1).split(",")]
    fonts = [group for group in groups if all(name.startswith("fonts-") for name in group)]
    check(fonts, f"the package recommends no font: {found.group(1)!r}")
    for name in fonts[0]:
        listed = subprocess.run(["dpkg", "-L", name], capture_output=True, text=True,
                                timeout=60, check=False)
        files = [f for f in listed.stdout.split() if re.search(r"\.(ttf|ttc|otf)$", f)]
        if listed.returncode == 0 and files:
            return fonts[0], name, sorted({os.path.dirname(f) for f in files})
    raise Failure(f"none of {fonts[0]} is installed (scripts/deps.sh x11 installs one)")


def case_fonts(context):
    """A system with DejaVu only (a private fontconfig file): no font there has the window's
    Chinese characters. The package recommends a font package that has them all; with its
    fonts added, a run's window is drawn differently (screenshots of both in --out-dir)."""
    alternatives, installed, font_dirs = _recommended_fonts(context)
    print(f"  the package recommends {' | '.join(alternatives)}; {installed} is installed")
    folder = tempfile.mkdtemp(prefix="zam-fonts-")
    dejavu = ["/usr/share/fonts/truetype/dejavu"]
    configs = {"dejavu-only": _fontconfig_file(folder, "dejavu-only", dejavu),
               "recommended": _fontconfig_file(folder, "recommended", dejavu + font_dirs)}
    charset = " ".join(f"{ord(c):x}" for c in WINDOW_CHINESE)
    verdicts = Verdicts()
    shots = {}
    try:
        def coverage(name, expect_some):
            listed = subprocess.run(["fc-list", f":charset={charset}", "family"],
                                    env={**os.environ, "FONTCONFIG_FILE": configs[name]},
                                    capture_output=True, text=True, timeout=120, check=False)
            families = sorted(set(listed.stdout.split("\n")) - {""})
            check(bool(families) == expect_some,
                  f"fonts with all {len(WINDOW_CHINESE)} characters under {name}: {families}")
            print(f"  {name}: fonts with the window's {len(WINDOW_CHINESE)} Chinese "
                  f"characters: {families[:3] or 'none'}")

        verdicts.check("DejaVu alone lacks the window's Chinese", coverage, "dejavu-only", False)
        verdicts.check(f"{installed} has it all", coverage, "recommended", True)
        for name, conf in configs.items():
            with context.start(f"zamlist-fonts-{name}", FONTCONFIG_FILE=conf) as (session, frm):
                frm.press_work()
                log = frm.wait_log(f"{DONE!r} with {name}", lambda log: log.count(DONE) >= 1,
                                   RUN_TIMEOUT)
                check_run(log.lines[1:], 1)
                shots[name] = session.screenshot(frm.window,
                                                 context.path(f"zamlist-fonts-{name}.png"))
                check_idle_close(session, frm)

        def drawn_differently():
            differing = pixels_differing(shots["dejavu-only"], shots["recommended"])
            check(differing > 0, f"the window looks the same with and without {installed}")
            print(f"  {differing:.0f} pixels differ between the two screenshots")

        verdicts.check("the recommended font changes the window", drawn_differently)
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    verdicts.finish()


ATSPI_CLIENT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "atspi_client.py")


@contextlib.contextmanager
def weston(runtime_dir, log_path, timeout=START_TIMEOUT):
    """Weston on its headless back end (with its screenshooter allowed), its socket in
    runtime_dir; yields the WAYLAND_DISPLAY name. Stopped on leaving."""
    if shutil.which("weston") is None:
        raise Failure("weston is not installed (scripts/deps.sh test installs it)")
    name = "zam-wayland"
    env = {var: value for var, value in os.environ.items()
           if var not in ("DISPLAY", "WAYLAND_DISPLAY")}
    with open(log_path, "wb") as log:
        compositor = subprocess.Popen(
            ["weston", "--backend=headless-backend.so", "--use-pixman", f"--socket={name}",
             "--width=1024", "--height=768", "--idle-time=0", "--debug"],
            env={**env, "XDG_RUNTIME_DIR": runtime_dir}, stdin=subprocess.DEVNULL, stdout=log,
            stderr=subprocess.STDOUT)
    try:
        wait_for("weston's socket", lambda: compositor.poll() is None and os.path.exists(
            os.path.join(runtime_dir, name)) or compositor.poll() is not None, timeout)
        check(compositor.poll() is None, f"weston ended with status {compositor.returncode}")
        yield name
    finally:
        compositor.terminate()
        try:
            compositor.wait(timeout=30)
        except subprocess.TimeoutExpired:
            compositor.kill()
            compositor.wait()


def case_weston(context):
    """A Wayland desktop: the program on Qt's wayland platform under weston (headless). A run
    started with the button's AT-SPI action "Press", as an assistive tool does where no input
    can be sent from outside, ends with the twelve results and the completion read back
    through AT-SPI; the launcher entry follows it; weston's screenshooter shows the window.
    A Wayland client cannot be asked to close from outside (only the compositor sends
    xdg_toplevel.close, on a user's click or key), so the program is ended with SIGTERM; the
    close request is covered on X11."""
    runtime_dir = tempfile.mkdtemp(prefix="zam-wayland-")
    base = {var: value for var, value in os.environ.items()
            if var not in ("DISPLAY", "WAYLAND_DISPLAY", "DBUS_SESSION_BUS_ADDRESS",
                           "QT_QPA_PLATFORM")}
    base.update(context.locale_environment("C.UTF-8"), XDG_RUNTIME_DIR=runtime_dir)
    verdicts = Verdicts()

    def atspi(bus, *args, what):
        def attempt():
            result = subprocess.run([sys.executable, ATSPI_CLIENT, *args],
                                    env={**base, **bus.program_environment()},
                                    capture_output=True, text=True, timeout=60, check=False)
            attempt.stderr = result.stderr.strip()
            return result.returncode == 0 and (result.stdout or True)
        try:
            return wait_for(what, attempt, STEP_TIMEOUT, interval=0.2)
        except XError as exc:
            raise Failure(f"{exc}: {attempt.stderr}") from None

    def screenshot(display, path):
        before = set(os.listdir(runtime_dir))
        result = subprocess.run(["weston-screenshooter"], cwd=runtime_dir,
                                env={**base, "WAYLAND_DISPLAY": display},
                                capture_output=True, text=True, timeout=60, check=False)
        made = [f for f in set(os.listdir(runtime_dir)) - before if f.endswith(".png")]
        check(result.returncode == 0 and len(made) == 1,
              f"weston-screenshooter: status {result.returncode}, {made}, {result.stderr!r}")
        shutil.move(os.path.join(runtime_dir, made[0]), path)
        return path

    try:
        with contextlib.ExitStack() as stack:
            display = stack.enter_context(weston(runtime_dir, context.path("weston.log")))
            print(f"weston (headless) on {display}")
            desktop = context.path("zamlist-wayland-desktop.png")
            # The desktop shell's panel and background are drawn once two shots agree.
            shots = []
            wait_for("weston's desktop to be drawn", lambda: shots.append(
                screenshot(display, context.path(f"zamlist-wayland-desktop-{len(shots)}.png")))
                or len(shots) >= 2 and pixels_differing(shots[-2], shots[-1]) == 0,
                START_TIMEOUT, interval=0.5)
            os.replace(shots.pop(), desktop)
            for shot in shots:
                os.remove(shot)
            bus = stack.enter_context(SessionBus(base))
            listener = stack.enter_context(
                BusListener(bus, log_path=context.path("zamlist-wayland-listener.log")))
            context.logs.append(context.path("zamlist-wayland.log"))
            env = {**base, **bus.program_environment(QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1"),
                   "WAYLAND_DISPLAY": display, "QT_QPA_PLATFORM": "wayland"}
            with open(context.logs[-1], "wb") as log:
                program = subprocess.Popen([context.program], env=env, stdout=log,
                                           stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            stack.callback(lambda: program.poll() is None and (program.kill(), program.wait()))
            atspi(bus, "press", APPLICATION, "push button", "btnWork",
                  what="btnWork's Press action on the accessibility bus")
            print("  btnWork pressed through its AT-SPI action")
            listener.wait("the run to complete", lambda records: announcements(records).count(
                ("line", DONE)) >= 1, RUN_TIMEOUT)
            check(program.poll() is None, f"the program ended with status {program.returncode}")
            log = Log(atspi(bus, "text", APPLICATION, "text", "Message log",
                            what="the log's text on the accessibility bus"))

            def results():
                check(log.lines[0] == FIRST_LINE, f"the first line is not {FIRST_LINE!r}:\n{log}")
                check_run(log.lines[1:], 1)

            verdicts.check("the log read through AT-SPI", results)
            verdicts.check("launcher entry on Wayland", check_launcher, listener, 1)

            def window_shown():
                shot = screenshot(display, context.path("zamlist-wayland.png"))
                differing = pixels_differing(desktop, shot)
                # The window's client area alone is 488 x 458 pixels, of 1024 x 768.
                check(488 * 458 <= differing <= 1024 * 768 // 2,
                      f"{differing:.0f} pixels differ from the empty desktop")
                print(f"  weston's screenshot differs from the empty desktop in "
                      f"{differing:.0f} pixels (zamlist-wayland.png)")

            verdicts.check("weston's screenshot shows the window", window_shown)
            program.terminate()
            status = program.wait(timeout=EXIT_TIMEOUT)
            print(f"  the program ended on SIGTERM (status {status})")
    finally:
        shutil.rmtree(runtime_dir, ignore_errors=True)
    verdicts.finish()


CASES = [case_two_runs, case_keyboard, case_orca, case_languages, case_x_server_killed,
         case_window_icon, case_closed_streams, case_command_line, case_silent_bus,
         case_manual_page, case_fonts, case_weston]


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
    parser.add_argument("--program")
    parser.add_argument("--out-dir")
    parser.add_argument("--fail-threads-library",
                        help="the LD_PRELOAD library that refuses std::thread's threads")
    parser.add_argument("--translations", help="the folder of the program's .ts catalogs")
    parser.add_argument("--case", action="append", choices=names,
                        help="run only this case (repeatable; default: all)")
    parser.add_argument("--slow-exit", metavar="LIBRARY",
                        help="preload LIBRARY (e2e/uSlowExit.cpp) where a case asks for it")
    parser.add_argument("--count-icon-sends", metavar="LIBRARY",
                        help="preload LIBRARY (e2e/uCountIconSends.cpp) in the icon case")
    parser.add_argument("--registered", nargs="+", metavar="CASE",
                        help="only check that the cases a build registers one by one are all "
                             "the cases, and exit")
    parser.add_argument("--drive-offscreen", metavar="LIBRARY",
                        help="preload LIBRARY (e2e/uDriveOffscreen.cpp) in the bus case")
    args = parser.parse_args()
    if args.registered:
        missing = [name for name in names if name not in args.registered]
        unknown = [name for name in args.registered if name not in names]
        if missing or unknown:
            print(f"cases not registered: {' '.join(missing) or 'none'}; registered cases "
                  f"that do not exist: {' '.join(unknown) or 'none'}", file=sys.stderr)
            return 1
        print(f"all {len(names)} cases are registered")
        return 0
    if not args.program or not args.out_dir:
        parser.error("--program and --out-dir are required")
    os.makedirs(args.out_dir, exist_ok=True)
    context = Context(os.path.abspath(args.program), args.out_dir,
                      args.fail_threads_library and os.path.abspath(args.fail_threads_library),
                      args.translations, args.slow_exit and os.path.abspath(args.slow_exit),
                      args.count_icon_sends and os.path.abspath(args.count_icon_sends),
                      args.drive_offscreen and os.path.abspath(args.drive_offscreen))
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
    context.close()
    print(f"screenshots in {os.path.abspath(args.out_dir)}")
    if failed:
        print(f"failed cases: {' '.join(failed)}", file=sys.stderr)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
