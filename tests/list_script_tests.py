"""Prints the tests of a unittest script, one "Class.method" a line, as
`python3 -m unittest` finds them in it, so that the build can make each a
ctest test of its own (the tests of one script then run side by side)."""
import importlib
import os
import sys
import unittest


def test_ids(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from test_ids(test)
        else:
            yield test.id()


def main(path):
    folder, name = os.path.split(os.path.abspath(path))
    sys.path.insert(0, folder)
    sys.dont_write_bytecode = True
    module = importlib.import_module(os.path.splitext(name)[0])
    for test_id in test_ids(unittest.defaultTestLoader.loadTestsFromModule(module)):
        # A module that failed to load shows as one failing test: list none,
        # so that the whole script runs and shows the fault.
        if test_id.startswith("unittest.loader."):
            sys.exit(1)
        print(test_id.split(".", 1)[1])


if __name__ == "__main__":
    main(sys.argv[1])
