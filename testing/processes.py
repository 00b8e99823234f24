"""Helpers for the processes a test starts: waiting with a bound, reading the first line a
server prints, and stopping a process (or its whole process group) so that nothing keeps
running. The X11 driver, the session bus and the screen reader use them.

Every wait ends after its time-out with ProcessError naming what it waited for.
"""

import os
import signal
import subprocess
import time

__all__ = ["ProcessError", "read_first_line", "running_in_group", "stop", "stop_group",
           "wait_for", "wait_or_kill"]


class ProcessError(RuntimeError):
    """A step of a started process that could not start or did not complete in time."""


def wait_for(what, predicate, timeout, interval=0.05):
    """Polls predicate until it returns a true value, and returns that value.

    Raises ProcessError naming what was awaited once timeout seconds have passed.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise ProcessError(f"timed out after {timeout:g} s waiting for {what}")
        time.sleep(interval)


def read_first_line(process, read_fd, what, timeout, exit_detail=lambda: ""):
    """Reads the first line that process (a Popen) writes to the pipe read_fd and closes the
    pipe: how a server that picks its own address says where it listens, such as Xvfb
    -displayfd or dbus-daemon --print-address. Returns the line without its end. Raises
    ProcessError naming what after timeout seconds, or as soon as process ends (adding
    exit_detail()) or closes the pipe without a line."""
    os.set_blocking(read_fd, False)
    received = []

    def line():
        if process.poll() is not None:
            raise ProcessError(f"{process.args[0]} exited with status {process.returncode}"
                               f"{exit_detail()}")
        try:
            chunk = os.read(read_fd, 4096)
        except BlockingIOError:
            return None
        if not chunk:
            raise ProcessError(f"{process.args[0]} closed its pipe before {what}")
        received.append(chunk)
        text = b"".join(received)
        return text.endswith(b"\n") and text

    try:
        return wait_for(what, line, timeout, 0.02).decode().strip()
    finally:
        os.close(read_fd)


def stop(process, timeout=10):
    """Asks process (a Popen) to end (SIGTERM) and waits for it, killing it after timeout
    seconds; does nothing if it is None or has ended."""
    if process is None or process.poll() is not None:
        return
    process.terminate()
    wait_or_kill(process, timeout)


def wait_or_kill(process, timeout=10):
    """Waits for process (a Popen) to end, killing it after timeout seconds."""
    try:
        process.wait(timeout=timeout)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()


def stop_group(process):
    """Stops process (a Popen started in a session of its own, or None), then kills what it
    left in its process group (a daemon's helpers, anything it started)."""
    if process is None:
        return
    stop(process)
    try:
        os.killpg(process.pid, signal.SIGKILL)
    except (ProcessLookupError, PermissionError):
        pass


def running_in_group(process):
    """The pids of the processes, zombies aside, in the process group that process (a Popen
    started in a session of its own, or None) leads."""
    if process is None:
        return []
    running = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as stat:
                fields = stat.read().rpartition(")")[2].split()
        except OSError:
            continue
        if int(fields[2]) == process.pid and fields[0] not in ("Z", "X"):
            running.append(int(entry))
    return running
