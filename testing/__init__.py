"""Test support in Python, shared by the end-to-end test, the run command and the tools:
testing.x11 drives windows on an X server, testing.zamlist knows ZamList's window.
Import it with the repository root on PYTHONPATH, from /usr/bin/python3."""
