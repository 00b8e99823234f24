"""Drives a program's window on a private X server the way a user would.

XSession starts its own Xvfb on a display number the server picks itself, so parallel runs
never collide. Input goes through the XTEST extension, the same path a real keyboard and mouse
take, and every action is followed by a round trip to the server, so the program receives the
events in the order in which they were made. Text is read the way a user would get it out of
a window: select all, copy, and read the clipboard (with xclip). A close request is the
WM_DELETE_WINDOW client message that a window manager sends when the user closes a window.

Only Debian packages are needed: python3-xlib, xvfb, xclip and imagemagick (for screenshots).
"""

import os
import shutil
import subprocess
import tempfile
import time

from Xlib import X, XK, display, error
from Xlib.ext import xtest
from Xlib.protocol import event


class XError(RuntimeError):
    """An X session step that did not complete in time or could not start."""


def wait_for(what, predicate, timeout, interval=0.05):
    """Polls predicate until it returns a true value and returns that value.

    Raises XError naming what was awaited once timeout seconds have passed.
    """
    deadline = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= deadline:
            raise XError(f"timed out after {timeout:.0f} s waiting for {what}")
        time.sleep(interval)


def send_close_request(dpy, window):
    """Sends WM_DELETE_WINDOW to window, as a window manager does when the user closes it."""
    protocols = dpy.intern_atom("WM_PROTOCOLS")
    delete = dpy.intern_atom("WM_DELETE_WINDOW")
    message = event.ClientMessage(
        window=window,
        client_type=protocols,
        data=(32, [delete, X.CurrentTime, 0, 0, 0]),
    )
    window.send_event(message, event_mask=X.NoEventMask)
    dpy.sync()


class XSession:
    """A private Xvfb plus one connection to it. Use as a context manager; leaving it stops
    the server."""

    def __init__(self, width=1024, height=768, timeout=30):
        for tool in ("Xvfb", "xclip"):
            if shutil.which(tool) is None:
                raise XError(f"{tool} is not installed (scripts/deps.sh installs it)")
        self._runtime_dir = tempfile.mkdtemp(prefix="zam-x11-")
        read_fd, write_fd = os.pipe()
        server_log = open(os.path.join(self._runtime_dir, "xvfb.log"), "wb")
        # With -displayfd the server takes the first free display number itself and writes
        # it to the pipe once it accepts connections.
        self._server = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{width}x{height}x24",
             "-dpi", "96", "-nolisten", "tcp", "-noreset"],
            pass_fds=(write_fd,),
            stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL,
            stderr=server_log,
        )
        server_log.close()
        os.close(write_fd)
        self.dpy = None
        try:
            number = self._read_display_number(read_fd, timeout)
            self.name = f":{number}"
            self.dpy = display.Display(self.name)
            self.root = self.dpy.screen().root
            self._clipboard = self.dpy.intern_atom("CLIPBOARD")
            # An unmapped window of our own that takes the clipboard before every copy, so
            # that a change of owner proves the program has answered the copy.
            self._clipboard_marker = self.root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)
            self.dpy.sync()
        except BaseException:
            self.close()
            raise

    def _read_display_number(self, read_fd, timeout):
        chunks = b""
        deadline = time.monotonic() + timeout
        os.set_blocking(read_fd, False)
        try:
            while not chunks.endswith(b"\n"):
                if self._server.poll() is not None:
                    raise XError(f"Xvfb exited with status {self._server.returncode}: "
                                 f"{self._server_log_tail()}")
                if time.monotonic() >= deadline:
                    raise XError("timed out waiting for Xvfb to start")
                try:
                    chunk = os.read(read_fd, 16)
                except BlockingIOError:
                    time.sleep(0.02)
                    continue
                if not chunk:
                    raise XError("Xvfb closed its display pipe without a display number")
                chunks += chunk
        finally:
            os.close(read_fd)
        return int(chunks.strip())

    def _server_log_tail(self):
        try:
            with open(os.path.join(self._runtime_dir, "xvfb.log"), errors="replace") as log:
                return " | ".join(log.read().strip().splitlines()[-5:])
        except OSError:
            return "(no server log)"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.dpy is not None:
            try:
                self.dpy.close()
            except Exception:  # The server may already be gone; nothing is left to release.
                pass
            self.dpy = None
        if self._server.poll() is None:
            self._server.terminate()
            try:
                self._server.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self._server.kill()
                self._server.wait()
        shutil.rmtree(self._runtime_dir, ignore_errors=True)

    def kill_server(self):
        """Ends the X server at once, as a crash or a lost connection to a display would."""
        self._server.kill()
        self._server.wait()

    def environment(self, base=None):
        """The environment for a program that should open its windows on this server."""
        env = dict(os.environ if base is None else base)
        env.pop("WAYLAND_DISPLAY", None)
        env["DISPLAY"] = self.name
        env["QT_QPA_PLATFORM"] = "xcb"
        env["XDG_RUNTIME_DIR"] = self._runtime_dir
        return env

    # Windows.

    def find_window(self, title, timeout=30):
        """Waits for a mapped top-level window whose title is title and returns it."""

        def search():
            try:
                for child in self.root.query_tree().children:
                    if child.get_attributes().map_state != X.IsViewable:
                        continue
                    if self.window_title(child) == title:
                        return child
            except error.BadWindow:  # A window went away while we looked at it.
                return None
            return None

        return wait_for(f"a window titled {title!r}", search, timeout)

    def window_title(self, window):
        net_name = window.get_full_property(
            self.dpy.intern_atom("_NET_WM_NAME"), self.dpy.intern_atom("UTF8_STRING"))
        if net_name is not None:
            value = net_name.value
            return value.decode("utf-8") if isinstance(value, bytes) else value
        name = window.get_wm_name()
        return name.decode("latin-1") if isinstance(name, bytes) else name

    def is_viewable(self, window):
        try:
            return window.get_attributes().map_state == X.IsViewable
        except error.BadWindow:
            return False

    def client_size(self, window):
        geometry = window.get_geometry()
        return geometry.width, geometry.height

    def client_origin(self, window):
        """The position of the window's client area on the screen."""
        origin = window.translate_coords(self.root, 0, 0)
        return -origin.x, -origin.y

    def close_request(self, window):
        send_close_request(self.dpy, window)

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
        """Presses the named keys in order and releases them in reverse: key("Control_L", "a")."""
        codes = [self._keycode(name) for name in names]
        for code in codes:
            xtest.fake_input(self.dpy, X.KeyPress, code)
        for code in reversed(codes):
            xtest.fake_input(self.dpy, X.KeyRelease, code)
        self.dpy.sync()

    # Reading text.

    def copy_text(self, window, x, y, timeout=15):
        """Clicks at (x, y), selects all and copies, then returns the clipboard's text."""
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

    # Pictures.

    def screenshot(self, window, path, timeout=10):
        """Saves a PNG of window once two captures in a row are identical, so that no
        repaint is still on its way."""
        os.makedirs(os.path.dirname(os.path.abspath(path)), exist_ok=True)
        previous = []

        def capture():
            data = subprocess.run(
                ["import", "-window", str(window.id), "png:-"], env=self.environment(),
                stdin=subprocess.DEVNULL, capture_output=True, check=True,
                timeout=timeout).stdout
            same = bool(previous) and previous[-1] == data
            previous.append(data)
            return same

        wait_for("the window to stop repainting", capture, timeout, interval=0.2)
        with open(path, "wb") as out:
            out.write(previous[-1])
        return path
