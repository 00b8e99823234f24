"""Checks that the end-to-end cases a build registers as tests of their own are the cases
that unittest finds in e2e/test_*.py (the CMake file reads them from the sources by a pattern):

    PYTHONPATH=<source root> /usr/bin/python3 -m e2e registered CASE...
"""

import os
import sys
import unittest

from e2e.harness import EndToEndCase


def found_cases():
    """The case names (test_NAME without test_) of every EndToEndCase test unittest finds."""
    folder = os.path.dirname(os.path.abspath(__file__))
    suite = unittest.defaultTestLoader.discover(folder, pattern="test_*.py",
                                                top_level_dir=os.path.dirname(folder))
    names = []

    def walk(tests):
        for test in tests:
            if isinstance(test, unittest.TestSuite):
                walk(test)
            elif isinstance(test, EndToEndCase):
                names.append(test._testMethodName[len("test_"):])
            else:  # A module that failed to import shows as a test that raises its error.
                names.append(f"(not a case: {test.id()})")

    walk(suite)
    return names


def main(argv):
    if len(argv) < 2 or argv[0] != "registered":
        print(__doc__, file=sys.stderr)
        return 2
    registered, names = argv[1:], found_cases()
    missing = [name for name in names if name not in registered]
    unknown = [name for name in registered if name not in names]
    if missing or unknown or len(names) != len(set(names)):
        print(f"cases not registered: {' '.join(missing) or 'none'}; registered cases that do "
              f"not exist: {' '.join(unknown) or 'none'}; found: {' '.join(names)}",
              file=sys.stderr)
        return 1
    print(f"all {len(names)} cases are registered")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
