"""What the script tests share: the rule that a test lacking its peer program
or build is skipped on a developer's machine but fails in CI (CI=true), so
that a run that checked nothing cannot pass."""
import os
import unittest


def needs(condition, why):
    """A class decorator: the tests of the class run when condition holds;
    otherwise they are skipped, or fail in CI."""
    if condition:
        return lambda cls: cls
    if os.environ.get("CI") == "true":
        def failing(cls):
            cls.setUp = lambda self: self.fail(why + " (required in CI)")
            return cls
        return failing
    return unittest.skip(why)
