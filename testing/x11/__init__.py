"""Drives programs' windows on an X server the way a user would.

XSession() starts a private Xvfb on a display number the server picks itself (-displayfd), so
parallel runs never collide.
Input goes through the XTEST extension, the path a real keyboard and mouse take, and every
action ends with a round trip to the server, so the program receives the events in the order
they were made. Text is read the way a user gets it out of a window: select all, copy, and read
the clipboard (xclip). A close request is the WM_DELETE_WINDOW client message a window manager
sends when the user closes a window. A screenshot is kept once two captures in a row are
identical, so no repaint is still on its way.

Needs Debian's python3-xlib, xvfb, xclip and imagemagick (scripts/deps.sh, group x11). Run with the
system's /usr/bin/python3, where python3-xlib is installed.

    with XSession() as session:
        program = session.start(["build/app/ZamList"])
        window = session.find_window("FrmMain")
        session.click(window, 100, 50)
        session.close_request(window)
        status = session.wait_exit(program)
"""

import os
import shutil
import signal
import subprocess
import tempfile

from Xlib import X, XK, display, error
from Xlib.ext import xtest
from Xlib.protocol import event

from testing.processes import ProcessError, read_first_line, stop, wait_for

__all__ = ["XError", "XSession"]


# The driver's steps fail with the error of the process helpers, under the driver's name.
XError = ProcessError


def _require(tool):
    if shutil.which(tool) is None:
        raise XError(f"{tool} is not installed (scripts/deps.sh x11 installs it)")


class XSession:
    """One connection to an X server, a private Xvfb that this object owns.

    Use it as a context manager: leaving it kills the programs started through start() that
    are still running and stops a server it started. Not thread-safe; use it from one thread.
    """

    def __init__(self, width=1024, height=768, timeout=30):
        """Starts Xvfb with one screen of width x height at 96 dpi and connects to it;
        raises XError if it is not accepting connections within timeout seconds."""
        self.dpy = None
        self._server = None
        self._programs = []
        self._runtime_dir = tempfile.mkdtemp(prefix="zam-x11-")
        try:
            self.name = self._start_server(width, height, timeout)
            try:
                self.dpy = display.Display(self.name)
            except error.DisplayError as exc:
                raise XError(f"cannot connect to the X server {self.name}: {exc}") from None
            self.root = self.dpy.screen().root
            self._clipboard = self.dpy.intern_atom("CLIPBOARD")
            # An unmapped window of our own that takes the clipboard before every copy, so a
            # change of owner proves that the program has answered the copy.
            self._clipboard_marker = self.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
            self.dpy.sync()
        except BaseException:
            self.close()
            raise

    def _start_server(self, width, height, timeout):
        _require("Xvfb")
        read_fd, write_fd = os.pipe()
        with open(self._server_log_path(), "wb") as server_log:
            # With -displayfd the server takes the first free display number itself and
            # writes it to the pipe once it accepts connections.
            self._server = subprocess.Popen(
                ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
                 "-dpi", "96", "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=server_log)
        os.close(write_fd)
        number = read_first_line(self._server, read_fd, "Xvfb to accept connections", timeout,
                                 lambda: f": {self._server_log_tail()}")
        return f":{int(number)}"

    def _server_log_path(self):
        return os.path.join(self._runtime_dir, "xvfb.log")

    def _server_log_tail(self):
        try:
            with open(self._server_log_path(), errors="replace") as log:
                return " | ".join(log.read().strip().splitlines()[-5:])
        except OSError:
            return "(no server log)"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Kills the programs still running, closes the connection and stops the server."""
        for program in self._programs:
            if program.poll() is None:
                program.kill()
                program.wait()
        if self.dpy is not None:
            try:
                self.dpy.close()
            except Exception:  # The server may be gone already; nothing is left to release.
                pass
            self.dpy = None
        stop(self._server)
        shutil.rmtree(self._runtime_dir, ignore_errors=True)

    def kill_server(self):
        """Kills the X server at once (SIGKILL), as a crash would, and waits for it to end.
        Programs on it lose their connection; this session cannot be used afterwards."""
        self._server.send_signal(signal.SIGKILL)
        self._server.wait()
        try:
            self.dpy.close()
        except Exception:  # The connection broke with the server; closing it may say so.
            pass
        self.dpy = None

    # Programs.

    def environment(self, base=None, **extra):
        """The environment for a program that should open its windows on this server:
        base (default: ours) with DISPLAY set, Wayland removed and Qt on xcb, plus extra,
        where a value of None removes the variable."""
        env = dict(os.environ if base is None else base)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = self.name
        env["QT_QPA_PLATFORM"] = "xcb"
        env["XDG_RUNTIME_DIR"] = self._runtime_dir
        for name, value in extra.items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def start(self, argv, log_path=None, stderr_path=None, **extra_env):
        """Starts argv on this server with environment(**extra_env) and returns its Popen.
        Its stdout and stderr go to log_path (default: inherited), its stderr to stderr_path
        instead if given. close() kills it if it is still running then."""
        log = open(log_path, "wb") if log_path else None
        errors = open(stderr_path, "wb") if stderr_path else None
        try:
            program = subprocess.Popen(argv, env=self.environment(**extra_env),
                                       stdin=subprocess.DEVNULL, stdout=log,
                                       stderr=errors or (subprocess.STDOUT if log else None))
        finally:
            for file in (log, errors):
                if file:
                    file.close()
        self._programs.append(program)
        return program

    @staticmethod
    def wait_exit(program, timeout=30):
        """Waits for program (a Popen) to end and returns its exit status; raises XError if
        it still runs after timeout seconds."""
        try:
            return program.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            raise XError(f"timed out after {timeout:g} s waiting for {program.args[0]} to exit"
                         ) from None

    # Windows.

    def find_window(self, title, timeout=30, wm_class=None, program=None):
        """Waits for a mapped top-level window titled title (and, if given, whose WM_CLASS
        contains wm_class) and returns it. Raises XError after timeout seconds, or as soon as
        program (a Popen) has ended."""

        def matches(window):
            if window.get_attributes().map_state != X.IsViewable:
                return False
            if self.window_title(window) != title:
                return False
            return wm_class is None or wm_class in (window.get_wm_class() or ())

        def search():
            if program is not None and program.poll() is not None:
                raise XError(f"{program.args[0]} exited with status {program.returncode} "
                             f"before showing a window titled {title!r}")
            for child in self.root.query_tree().children:
                try:
                    if matches(child):
                        return child
                except error.BadWindow:  # The window went away while we looked at it.
                    continue
            return None

        what = f"a window titled {title!r}" + (f" of class {wm_class!r}" if wm_class else "")
        return wait_for(what, search, timeout)

    def window_title(self, window):
        """The window's title: _NET_WM_NAME (UTF-8) if set, else WM_NAME."""
        net_name = window.get_full_property(
            self.dpy.intern_atom("_NET_WM_NAME"), self.dpy.intern_atom("UTF8_STRING"))
        if net_name is not None:
            value = net_name.value
            return value.decode("utf-8") if isinstance(value, bytes) else value
        name = window.get_wm_name()
        return name.decode("latin-1") if isinstance(name, bytes) else name

    def is_viewable(self, window):
        """True while the window exists and is mapped."""
        try:
            return window.get_attributes().map_state == X.IsViewable
        except error.BadWindow:
            return False

    def has_focus(self, window):
        """True while the keyboard's input focus is window or one of its descendants."""
        focus = self.dpy.get_input_focus().focus
        try:
            while isinstance(focus, type(window)) and focus.id not in (self.root.id, 0):
                if focus.id == window.id:
                    return True
                focus = focus.query_tree().parent
        except error.BadWindow:  # The focus window went away while we looked at it.
            return False
        return False

    def client_size(self, window):
        """The (width, height) of the window's client area."""
        geometry = window.get_geometry()
        return geometry.width, geometry.height

    def client_origin(self, window):
        """The position of the window's client area on the screen."""
        origin = window.translate_coords(self.root, 0, 0)
        return -origin.x, -origin.y

    def icon_sizes(self, window):
        """The sorted (width, height) pairs of the images in the window's _NET_WM_ICON, which
        is a run of images, each: width, height, then width * height ARGB pixels."""
        prop = window.get_full_property(self.dpy.intern_atom("_NET_WM_ICON"),
                                        X.AnyPropertyType)
        data = list(prop.value) if prop is not None else []
        sizes = []
        i = 0
        while i + 2 <= len(data):
            width, height = data[i], data[i + 1]
            sizes.append((width, height))
            i += 2 + width * height
        return sorted(sizes)

    def close_request(self, window):
        """Sends WM_DELETE_WINDOW to window, as a window manager does when the user closes
        it; the program may still refuse. Raises XError if the window does not take it."""
        delete = self.dpy.intern_atom("WM_DELETE_WINDOW")
        if delete not in (window.get_wm_protocols() or []):
            raise XError(f"window {window.id:#x} does not take WM_DELETE_WINDOW")
        message = event.ClientMessage(window=window,
                                      client_type=self.dpy.intern_atom("WM_PROTOCOLS"),
                                      data=(32, [delete, X.CurrentTime, 0, 0, 0]))
        window.send_event(message, event_mask=X.NoEventMask)
        self.dpy.sync()

    # Input. Each call ends with a round trip, so the server has delivered the events to the
    # program before anything else we do reaches it.

    def click(self, window, x, y, button=1):
        """Moves the pointer to (x, y) in window's client area and clicks there."""
        left, top = self.client_origin(window)
        xtest.fake_input(self.dpy, X.MotionNotify, x=left + x, y=top + y)
        xtest.fake_input(self.dpy, X.ButtonPress, button)
        xtest.fake_input(self.dpy, X.ButtonRelease, button)
        self.dpy.sync()

    def _keycode(self, name):
        keycode = self.dpy.keysym_to_keycode(XK.string_to_keysym(name))
        if not keycode:
            raise XError(f"no key for {name!r} on the server's keyboard")
        return keycode

    def key(self, *names):
        """Presses the named keys (X keysym names) in order and releases them in reverse, as
        one chord to the focused window: key("Control_L", "a"), key("KP_Enter")."""
        codes = [self._keycode(name) for name in names]
        for code in codes:
            xtest.fake_input(self.dpy, X.KeyPress, code)
        for code in reversed(codes):
            xtest.fake_input(self.dpy, X.KeyRelease, code)
        self.dpy.sync()

    def keys(self, *names):
        """Taps the named keys one after the other: keys("Tab", "space"), keys(*"306")."""
        for name in names:
            self.key(name)

    # Reading text and pictures.

    def copy_text(self, window, x, y, timeout=15):
        """Clicks at (x, y) in window, selects all and copies, and returns the clipboard's
        text. Raises XError if the program does not take the clipboard within timeout."""
        _require("xclip")
        self._clipboard_marker.set_selection_owner(self._clipboard, X.CurrentTime)
        self.dpy.sync()
        if self.dpy.get_selection_owner(self._clipboard) != self._clipboard_marker:
            raise XError("could not take the clipboard before copying")
        self.click(window, x, y)
        self.key("Control_L", "a")
        self.key("Control_L", "c")
        wait_for("the program to take the clipboard after ctrl+c",
                 lambda: self.dpy.get_selection_owner(self._clipboard)
                 != self._clipboard_marker, timeout)
        # Moving to the end clears the selection again, as a user would before looking on.
        self.key("Control_L", "End")
        result = subprocess.run(
            ["xclip", "-selection", "clipboard", "-o", "-t", "UTF8_STRING"],
            env=self.environment(), stdin=subprocess.DEVNULL, capture_output=True,
            timeout=timeout, check=False)
        if result.returncode != 0:
            raise XError(f"xclip failed: {result.stderr.decode(errors='replace').strip()}")
        return result.stdout.decode("utf-8")

    def screenshot(self, window, path, timeout=10):
        """Saves a PNG of window to path once two captures in a row (ImageMagick's import)
        are identical, so that no repaint is still on its way, and returns path."""
        _require("import")
        captures = []

        def settled():
            result = subprocess.run(["import", "-window", str(window.id), "png:-"],
                                    env=self.environment(), stdin=subprocess.DEVNULL,
                                    capture_output=True, timeout=timeout, check=False)
            if result.returncode != 0:
                raise XError(f"import failed: {result.stderr.decode(errors='replace').strip()}")
            captures.append(result.stdout)
            return len(captures) >= 2 and captures[-1] == captures[-2]

        wait_for(f"window {window.id:#x} to stop repainting", settled, timeout, interval=0.2)
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        with open(path, "wb") as out:
            out.write(captures[-1])
        return path
