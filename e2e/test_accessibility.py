"""End-to-end cases of what a user who does not use the mouse or the screen gets: runs from
the keyboard alone with what the accessibility bus and the launcher entry are told, and Orca,
Debian's screen reader, speaking every text of three runs."""

import contextlib
import re
import shutil
import unicodedata

from e2e.harness import (ADDED_TEXTS, EndToEndCase, Verdicts, check, check_announced,
                         check_idle_close, check_launcher, check_names, check_run,
                         expected_announcements, wait_button_focus, wait_run)
from testing.desktop_bus import BusListener, SessionBus
from testing.screen_reader import ScreenReader, SpeechLog
from testing.x11 import XSession
from testing.zamlist import (APPLICATION, DONE, FIRST_LINE, REFUSED, RESULT, RUN_TIMEOUT,
                             STEP_TIMEOUT, TASKS, FrmMain, Log, announcements, controls,
                             split_after)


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


class AccessibilityCases(EndToEndCase):
    """The keyboard alone, and what a screen reader and the launcher entry are told."""

    def test_keyboard(self):
        """Runs from the keyboard alone, on a private session bus with the accessibility bus:
        Tab Tab Space starts a run, Space starts the next once the button has the focus again,
        Return and keypad Enter do the same; digits and letters typed during a run change
        nothing; the log stays editable for a user who clicks into it. Along the way: the
        accessible names, every result line, progress text and completion told to the
        accessibility bus in order, and the run's progress on the launcher entry."""
        context = self.context
        verdicts = Verdicts(self)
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

    def test_orca(self):
        """Orca, Debian's screen reader, on the private display and accessibility bus, with
        speech-dispatcher writing every utterance to a file. Without the focus leaving the button
        and the window, Orca speaks the progress for none done, then each of the twelve result
        lines as it arrives with the progress after it, the refusal of a close request made
        during the run and the completion, exactly as the log shows them, for a run started by
        Tab Tab Space, one by Return and one by a click on btnWork."""
        context = self.context
        verdicts = Verdicts(self)
        with contextlib.ExitStack() as stack:
            session = stack.enter_context(XSession())
            print(f"orca: Xvfb on display {session.name}")
            bus = stack.enter_context(SessionBus(session.environment()))
            speech = stack.enter_context(SpeechLog(session.environment(bus.environment())))
            # Kept for reading once the speech folder is gone.
            stack.callback(lambda: shutil.copyfile(speech.path,
                                                   context.path("zamlist-orca-spoken.txt")))
            reader = stack.enter_context(ScreenReader(
                session, bus, speech, debug_path=context.path("zamlist-orca-debug.log")))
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
