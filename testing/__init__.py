"""Test support in Python, shared by the end-to-end test, the run command and the tools:
testing.x11 drives windows on an X server, testing.zamlist knows ZamList's window,
testing.desktop_bus gives a private session bus with the accessibility bus and a listener
(testing.bus_listener) for what programs announce there, testing.screen_reader runs Orca,
and testing.processes waits for, reads from and stops the processes they start.
Import it with the repository root on PYTHONPATH, from /usr/bin/python3."""
