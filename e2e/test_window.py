"""End-to-end cases of the window on X11: two runs by mouse with close requests refused
during the first, the X server killed during a run, the window's icon, and a full run with each
standard stream closed."""

import concurrent.futures
import os

from e2e.harness import (ICON_SIZES, SANITIZER_REPORT, EndToEndCase, Failure, Verdicts, check,
                         check_idle_close, check_run)
from testing.zamlist import (CLIENT_SIZE, DONE, EXIT_TIMEOUT, FIRST_LINE, REFUSED, RESULT,
                             RUN_TIMEOUT)


STANDARD_STREAMS = ("stdin", "stdout", "stderr")


def closed_stream_run(context, stream, runtime_dir):
    """One row of test_closed_streams: the program started with descriptor stream closed,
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


class WindowCases(EndToEndCase):
    """The window on X11, by mouse and by close requests."""

    def test_two_runs(self):
        """Two runs by mouse: close requests during the first are refused with one log line each,
        a click on the disabled button starts nothing, both runs give the expected results, and
        an idle close request ends the program with status 0."""
        context = self.context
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

    def test_x_server_killed(self):
        """The X server dies during a run: Qt ends the program with status 1 while the workers
        are still counting, and it must end so without a sanitizer report. With
        ZAM_E2E_SLOW_EXIT the process stays up after its static destructors, so that the workers
        report then and meet whatever exit destroyed."""
        context = self.context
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

    def test_window_icon(self):
        """The window shows the program's icon in its five sizes, and the program sends it to the
        X server once: 272 KiB of _NET_WM_ICON, which Qt would send twice for a window made while
        the application already had an icon."""
        context = self.context
        if not context.count_icon_sends:
            raise Failure("no ZAM_E2E_COUNT_ICON_SENDS given")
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

    def test_closed_streams(self):
        """The program started with one of its standard streams closed, as a launcher may start
        it, with and without XDG_RUNTIME_DIR (without it Qt warns on standard error at start-up,
        into whatever file has descriptor 2 then): each of the six gives a full run and closes
        with status 0. They run side by side, each on its own X server: a run is mostly pauses."""
        context = self.context
        verdicts = Verdicts(self)
        rows = [(stream, runtime_dir) for stream in range(len(STANDARD_STREAMS))
                for runtime_dir in (True, False)]
        with concurrent.futures.ThreadPoolExecutor(max_workers=len(rows)) as pool:
            runs = {row: pool.submit(closed_stream_run, context, *row) for row in rows}
        for (stream, runtime_dir), run in runs.items():
            verdicts.check(f"{STANDARD_STREAMS[stream]} closed, "
                           + ("XDG_RUNTIME_DIR set" if runtime_dir else "no XDG_RUNTIME_DIR"),
                           run.result)
