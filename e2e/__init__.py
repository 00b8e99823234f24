"""The end-to-end test of ZamList: the cases in test_*.py, their fixture in harness.py, and
(__main__.py) the check that a build registers every case."""
